#include "console/settings/RealtimeDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/text.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
CHWRTExtensionsDlg::CHWRTExtensionsDlg(CHwApUserExtensions& extensions, SettingsPrompts& prompts, QWidget* parent)
    : QDialog(parent), extensions_(extensions), prompts_(prompts) {
  setObjectName("148");
  setWindowTitle("File Extensions (Advanced)");
  defaults_ = new QTreeWidget;
  defaults_->setObjectName("1166");
  defaults_->setHeaderHidden(true);
  own_ = new QListWidget;
  own_->setObjectName("1167");
  edit_ = new QLineEdit;
  edit_->setObjectName("1168");
  auto* add = Button("1140", "Add");
  delete_ = Button("1081", "Delete");
  auto* ok = Button("1", "OK");

  // Shipped extensions are switched on and off in the tree; the user's own are listed.
  kept_ = extensions_.GetExtensions();
  filling_ = true;
  for (const auto& extension : kept_) {
    const QString name = QString::fromStdString(extension->Name());
    if (extension->Source() == 1) {
      auto* item = new QTreeWidgetItem(defaults_, QStringList{name});
      item->setCheckState(0, extension->Enabled() ? Qt::Checked : Qt::Unchecked);
    } else if (extension->Source() == 2) {
      own_->addItem(name);
    }
  }
  filling_ = false;
  delete_->setEnabled(false);

  auto* defaultsBox = new QGroupBox("Harrowind Default Extensions");
  (new QVBoxLayout(defaultsBox))->addWidget(defaults_);
  auto* ownBox = new QGroupBox("Your Extensions");
  auto* ownLayout = new QVBoxLayout(ownBox);
  ownLayout->addWidget(own_);
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(new QLabel("New Extension:"));
  addRow->addWidget(edit_);
  addRow->addWidget(add);
  addRow->addWidget(delete_);
  ownLayout->addLayout(addRow);
  auto* lists = new QHBoxLayout;
  lists->addWidget(defaultsBox);
  lists->addWidget(ownBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists);
  layout->addWidget(ok, 0, Qt::AlignRight);

  connect(own_, &QListWidget::currentRowChanged, this, [this](int row) { delete_->setEnabled(row >= 0); });
  connect(add, &QPushButton::clicked, this, &CHWRTExtensionsDlg::OnAdd);
  connect(delete_, &QPushButton::clicked, this, &CHWRTExtensionsDlg::OnDelete);
  connect(defaults_, &QTreeWidget::itemChanged, this, &CHWRTExtensionsDlg::OnTreeItem);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CHWRTExtensionsDlg::~CHWRTExtensionsDlg() = default;

std::unique_ptr<CHwApUserExtension> CHWRTExtensionsDlg::First(const std::string& name) const {
  for (auto& extension : extensions_.GetExtensions())
    if (platform::EqualsNoCase(extension->Name(), name)) return std::move(extension);
  return nullptr;
}

void CHWRTExtensionsDlg::OnAdd() {
  const std::string text = edit_->text().toStdString();
  bool listed = false;
  for (int i = 0; i < own_->count() && !listed; ++i)
    listed = platform::EqualsNoCase(own_->item(i)->text().toStdString(), text);
  if (text.empty()) {
    prompts_.Message(this, "Please Type the Extension");
  } else if (listed) {
    prompts_.Message(this, "Extension already Exist");
  } else {
    const std::string name = platform::ToUpperAscii(text);
    own_->addItem(QString::fromStdString(name));
    std::unique_ptr<CHwApUserExtension> added = extensions_.AddExtension();
    if (added) {
      added->SetEnabled(1);
      added->SetName(name);
      kept_.push_back(std::move(added));
    }
  }
  edit_->clear();
  edit_->setFocus();
}

void CHWRTExtensionsDlg::OnDelete() {
  QListWidgetItem* item = own_->currentItem();
  if (!item) return;
  const std::string name = item->text().toStdString();
  delete item;
  // The first entry of that name in the document goes.
  if (const auto extension = First(name)) extensions_.RemoveExtension(extension.get());
}

void CHWRTExtensionsDlg::OnTreeItem(QTreeWidgetItem* item) {
  if (filling_) return;
  if (const auto extension = First(item->text(0).toStdString()))
    extension->SetEnabled(item->checkState(0) == Qt::Checked ? 1 : 0);
}

CHWUnknownProgramsDlg::CHWUnknownProgramsDlg(CHwApSettings& settings, SettingsLinks& links, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName("149");
  setWindowTitle("Unknown Programs");
  allow_ = new QRadioButton("Allow Unknown Programs (recommended)");
  allow_->setObjectName("1174");
  prompt_ = new QRadioButton("Prompt me if an unknown program tries to run or change important system settings");
  prompt_->setObjectName("1176");
  specify_ = new QRadioButton("Let me specify how to handle unknown programs");
  specify_->setObjectName("1177");
  auto* group = new QButtonGroup(this);
  for (QRadioButton* radio : {allow_, prompt_, specify_}) group->addButton(radio);
  settingsButton_ = Button("1178", "Settings...");
  suspicious_ = new QCheckBox("Prompt me and act upon programs found with suspicious characteristics");
  suspicious_->setObjectName("1301");
  auto* ok = Button("1", "OK");
  auto* cancel = Button("2", "Cancel");

  settingsButton_->setEnabled(false);
  suspicious_->setChecked(settings_.SuspiciousApplicationAction() == 6);
  switch (settings_.UnknownApplicationAction()) {
    case 0: allow_->setChecked(true); break;
    case 6: prompt_->setChecked(true); break;
    case -1:
      specify_->setChecked(true);
      settingsButton_->setEnabled(true);
      break;
    default: break;
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(allow_);
  layout->addWidget(prompt_);
  auto* specifyRow = new QHBoxLayout;
  specifyRow->addWidget(specify_);
  specifyRow->addWidget(settingsButton_);
  layout->addLayout(specifyRow);
  layout->addWidget(suspicious_);
  auto* closing = new QHBoxLayout;
  closing->addStretch();
  closing->addWidget(ok);
  closing->addWidget(cancel);
  layout->addLayout(closing);

  connect(allow_, &QRadioButton::clicked, this, [this] { settingsButton_->setEnabled(false); });
  connect(prompt_, &QRadioButton::clicked, this, [this] { settingsButton_->setEnabled(false); });
  connect(specify_, &QRadioButton::clicked, this, [this] { settingsButton_->setEnabled(true); });
  connect(settingsButton_, &QPushButton::clicked, this, [this, &links] { links.RunMonitorConfiguration(this); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CHWUnknownProgramsDlg::accept() {
  settings_.SetSuspiciousApplicationAction(suspicious_->isChecked() ? 6 : 0);
  if (allow_->isChecked()) settings_.SetUnknownApplicationAction(0);
  if (prompt_->isChecked()) settings_.SetUnknownApplicationAction(6);
  if (specify_->isChecked()) settings_.SetUnknownApplicationAction(-1);
  QDialog::accept();
}

}  // namespace hwconsole
