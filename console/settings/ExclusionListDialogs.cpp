#include "console/settings/ExclusionListDialogs.h"

#include <memory>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/HostPaths.h"
#include "console/settings/SettingsLimits.h"
#include "platform/text.h"
#include "xml/HwExclusions.h"

namespace hwconsole {

CHWExcludeListDlg::CHWExcludeListDlg(const ExclusionListLook& look, const std::vector<std::string>& initial,
                                     SettingsPrompts& prompts, QWidget* parent)
    : QDialog(parent), list_(new QListWidget), paths_(look.paths), prompts_(prompts) {
  setObjectName(look.templateId);
  setWindowTitle(look.caption);
  list_->setObjectName(look.listId);
  auto* box = new QGroupBox(look.group);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(list_);
  auto* add = new QPushButton("Add");
  add->setObjectName("1140");
  auto* remove = new QPushButton("Delete");
  remove->setObjectName("1081");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(remove);
  boxLayout->addLayout(buttons);
  auto* ok = new QPushButton("OK");
  ok->setObjectName("1147");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("1148");
  auto* closing = new QHBoxLayout;
  closing->addStretch();
  closing->addWidget(ok);
  closing->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addLayout(closing);
  for (const std::string& item : initial) AppendItem(item);

  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { delete list_->currentItem(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CHWExcludeListDlg::AppendItem(const std::string& text) {
  const QString stored = QString::fromStdString(text);
  auto* item = new QListWidgetItem(paths_ ? ShownPath(stored) : stored, list_);
  item->setData(Qt::UserRole, stored);
  // Long paths show whole in their tool tip, cut as the list's tips are.
  item->setToolTip(item->text().left(kToolTipChars));
}

void CHWExcludeListDlg::accept() {
  result_.clear();
  for (int i = 0; i < list_->count(); ++i)
    result_.push_back(list_->item(i)->data(Qt::UserRole).toString().toStdString());
  QDialog::accept();
}

void CHWExcludeListDlg::AppendChosenPath(const std::optional<std::string>& chosen) {
  if (!chosen || chosen->empty()) return;
  const QString given = QString::fromStdString(*chosen);
  if (const std::optional<QString> machine = MachinePath(given)) {
    AppendItem(machine->toStdString());
  } else {
    Prompts().Message(this, NoDriveText(given).toStdString());
  }
}

CHWExcludeFolderDlg::CHWExcludeFolderDlg(const std::vector<std::string>& initial, SettingsPrompts& prompts,
                                         QWidget* parent)
    : CHWExcludeListDlg({.templateId = "142",
                         .caption = "Folder Exclusion List",
                         .group = "Folder List",
                         .listId = "1141",
                         .paths = true},
                        initial, prompts, parent) {}

void CHWExcludeFolderDlg::OnAdd() { AppendChosenPath(Prompts().ChooseFolder(this, "Select the starting directory.")); }

CHWExcludeFilesDlg::CHWExcludeFilesDlg(const std::vector<std::string>& initial, SettingsPrompts& prompts,
                                       QWidget* parent)
    : CHWExcludeListDlg(
          {.templateId = "143", .caption = "File Exclusion List", .group = "File List", .listId = "1143", .paths = true},
          initial, prompts, parent) {}

void CHWExcludeFilesDlg::OnAdd() { AppendChosenPath(Prompts().OpenFile(this, "")); }

CHWExcludeExtensionDlg::CHWExcludeExtensionDlg(const std::vector<std::string>& initial, SettingsPrompts& prompts,
                                               QWidget* parent)
    : CHWExcludeListDlg(
          {.templateId = "144", .caption = "Exclude Extensions", .group = "Extension List", .listId = "1144"}, initial,
          prompts, parent) {
  extensionEdit_ = new QLineEdit;
  extensionEdit_->setObjectName("1145");
  extensionEdit_->installEventFilter(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Extension:"));
  row->addWidget(extensionEdit_);
  static_cast<QVBoxLayout*>(layout())->insertLayout(0, row);
}

bool CHWExcludeExtensionDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == extensionEdit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnAdd();
      return true;
    }
  }
  return CHWExcludeListDlg::eventFilter(watched, event);
}

void CHWExcludeExtensionDlg::OnAdd() {
  const std::string text = extensionEdit_->text().toStdString();
  bool listed = false;
  for (int i = 0; i < List()->count() && !listed; ++i)
    listed = platform::EqualsNoCase(List()->item(i)->text().toStdString(), text);
  if (text.empty()) {
    Prompts().Message(this, "Please Type the Extension");
  } else if (listed) {
    Prompts().Message(this, "Item already Exist");
  } else {
    AppendItem(platform::ToUpperAscii(text));
  }
  extensionEdit_->clear();
  extensionEdit_->setFocus();
}

bool EditExclusionList(CHwExclusions& exclusions, ExclusionKind kind, SettingsPrompts& prompts, QWidget* parent) {
  std::vector<std::string> current;
  switch (kind) {
    case ExclusionKind::Folders: current = exclusions.ExcludedFolders(); break;
    case ExclusionKind::Files: current = exclusions.ExcludedFiles(); break;
    case ExclusionKind::Extensions: current = exclusions.ExcludedExtensions(); break;
  }
  std::unique_ptr<CHWExcludeListDlg> dialog;
  switch (kind) {
    case ExclusionKind::Folders: dialog = std::make_unique<CHWExcludeFolderDlg>(current, prompts, parent); break;
    case ExclusionKind::Files: dialog = std::make_unique<CHWExcludeFilesDlg>(current, prompts, parent); break;
    case ExclusionKind::Extensions: dialog = std::make_unique<CHWExcludeExtensionDlg>(current, prompts, parent); break;
  }
  if (prompts.RunModal(*dialog) != kDialogOk) return false;
  for (const std::string& item : current) {
    switch (kind) {
      case ExclusionKind::Folders: exclusions.RemoveExludeFolder(item); break;
      case ExclusionKind::Files: exclusions.RemoveExludeFile(item); break;
      case ExclusionKind::Extensions: exclusions.RemoveExludeExtension(item); break;
    }
  }
  for (const std::string& item : dialog->Result()) {
    switch (kind) {
      case ExclusionKind::Folders: exclusions.AddExludeFolder(item); break;
      case ExclusionKind::Files: exclusions.AddExludeFile(item); break;
      case ExclusionKind::Extensions: exclusions.AddExludeExtension(item); break;
    }
  }
  return true;
}

}  // namespace hwconsole
