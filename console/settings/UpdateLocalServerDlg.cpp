#include "console/settings/UpdateLocalServerDlg.h"

#include <cstdlib>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/Heading.h"
#include "platform/text.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
CHWUpdateLocalServerDlg::CHWUpdateLocalServerDlg(const std::vector<std::unique_ptr<CHwUpdateServer>>& servers,
                                                 SettingsPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName("161");
  setWindowTitle("Local Network Server");
  FitTitle(*this);
  list_ = new QTreeWidget;
  list_->setObjectName("1294");
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"          Server", "           Port"});
  list_->setColumnWidth(0, 100);
  list_->setColumnWidth(1, 100);
  name_ = new QLineEdit;
  name_->setObjectName("1295");
  port_ = new QLineEdit;
  port_->setObjectName("1296");
  port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port_));
  auto* add = Button("1140", "Add");
  delete_ = Button("1081", "Delete");
  auto* ok = Button("1", "OK");
  auto* cancel = Button("2", "Cancel");

  // The active server is the one in use: it is not the list's to remove.
  for (const auto& server : servers) {
    if (server->Active()) {
      active_.push_back(server->Server());
      continue;
    }
    new QTreeWidgetItem(list_, QStringList{QString::fromStdString(server->Server()), QString::number(server->Port())});
  }
  delete_->setEnabled(false);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel("Server Name\n/IP Address"), 0, 0);
  fields->addWidget(name_, 0, 1);
  fields->addWidget(new QLabel("Port"), 1, 0);
  fields->addWidget(port_, 1, 1);
  auto* rowButtons = new QHBoxLayout;
  rowButtons->addWidget(add);
  rowButtons->addWidget(delete_);
  auto* closing = new QHBoxLayout;
  closing->addStretch();
  closing->addWidget(ok);
  closing->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(fields);
  layout->addLayout(rowButtons);
  layout->addLayout(closing);

  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { delete_->setEnabled(true); });
  connect(add, &QPushButton::clicked, this, &CHWUpdateLocalServerDlg::OnAdd);
  connect(delete_, &QPushButton::clicked, this, [this] { delete list_->currentItem(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CHWUpdateLocalServerDlg::OnAdd() {
  const std::string name = name_->text().trimmed().toStdString();
  const std::string port = port_->text().toStdString();
  if (name.empty() || port.empty()) {
    prompts_.Message(this, "Invalid IP Address/port");
    name_->setFocus();
    return;
  }
  // A listed name that begins with the typed one counts as the same server, as the list's
  // own search finds it.
  bool duplicate = false;
  for (int i = 0; i < list_->topLevelItemCount() && !duplicate; ++i) {
    const std::string listed = list_->topLevelItem(i)->text(0).toStdString();
    duplicate = listed.size() >= name.size() && platform::EqualsNoCase(listed.substr(0, name.size()), name);
  }
  for (const std::string& active : active_) duplicate = duplicate || platform::EqualsNoCase(active, name);
  if (duplicate) {
    prompts_.Message(this, "Entered Duplicate Servers");
  } else {
    new QTreeWidgetItem(list_, QStringList{QString::fromStdString(name), QString::fromStdString(port)});
  }
  name_->clear();
  port_->clear();
  name_->setFocus();
}

void CHWUpdateLocalServerDlg::accept() {
  result_.clear();
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list_->topLevelItem(i);
    result_.push_back({row->text(0).toStdString(), std::atoi(row->text(1).toStdString().c_str())});
  }
  QDialog::accept();
}

}  // namespace hwconsole
