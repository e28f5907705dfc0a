#include "console/status/ConfigureDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>

namespace hwconsole {

ConfigureRTProtectionDialog::ConfigureRTProtectionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("150"));
  auto* grid = new QGridLayout(this);
  const QStringList choices = {QStringLiteral("Allow and do not notify me"), QStringLiteral("Allow and notify me"),
                               QStringLiteral("Prompt me for an action"), QStringLiteral("Disable this monitor")};
  int line = 0;
  for (int id : {1179, 1180, 1181, 1182, 1183, 1184, 1185, 1188, 1189, 1190, 1191, 1192, 1193}) {
    auto* list = new QComboBox(this);
    list->setObjectName(QString::number(id));
    list->addItems(choices);
    list->setCurrentIndex(0);
    grid->addWidget(list, line++, 0, 1, 2);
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
