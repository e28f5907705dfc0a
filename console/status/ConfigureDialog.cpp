#include "console/status/ConfigureDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <initializer_list>
#include <QPushButton>

namespace hwconsole {

ConfigureRTProtectionDialog::ConfigureRTProtectionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("150"));
  setWindowTitle(QStringLiteral("Configure Realtime Protection"));
  auto* grid = new QGridLayout(this);
  const QStringList choices = {QStringLiteral("Allow and do not notify me"), QStringLiteral("Allow and notify me"),
                               QStringLiteral("Prompt me for an action"), QStringLiteral("Disable this monitor")};
  // The lists come in two named groups, so none stands without a label.
  const struct {
    const char* title;
    std::initializer_list<int> ids;
  } groups[] = {{"Internet Explorer and Windows Registry Monitors", {1179, 1180, 1181, 1182, 1183, 1184, 1185}},
                {"Windows System Monitors", {1188, 1189, 1190, 1191, 1192, 1193}}};
  int line = 0;
  for (const auto& group : groups) {
    auto* box = new QGroupBox(QString::fromLatin1(group.title), this);
    auto* rows = new QVBoxLayout(box);
    for (int id : group.ids) {
      auto* list = new QComboBox(box);
      list->setObjectName(QString::number(id));
      list->addItems(choices);
      list->setCurrentIndex(0);
      rows->addWidget(list);
    }
    grid->addWidget(box, line++, 0, 1, 2);
  }
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  grid->addWidget(ok, line, 0);
  grid->addWidget(cancel, line, 1);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace hwconsole
