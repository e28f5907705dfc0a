#include "safemode/AboutDialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace safemode {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("100"));
  setWindowTitle(QStringLiteral("About HwSafeModeUI"));
  auto* icon = new QLabel;
  const QIcon programIcon = parent != nullptr ? parent->windowIcon() : QIcon();
  if (!programIcon.isNull()) icon->setPixmap(programIcon.pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("HwSafeModeUI Version 1.0"));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  row->addWidget(ok, 0, Qt::AlignTop);
  (new QVBoxLayout(this))->addLayout(row);
}

void AddAboutItem(QWidget& window) {
  auto* about = new QAction(QStringLiteral("&About HwSafeModeUI..."), &window);
  about->setObjectName(QStringLiteral("16"));
  QObject::connect(about, &QAction::triggered, &window, [&window] { AboutDialog(&window).exec(); });
  window.addAction(about);
  window.setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace safemode
