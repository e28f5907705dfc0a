// The exclusion list dialogs of the scan and real-time protection pages: folders, files
// and extensions. Each starts from the current list and, after OK, hands back the list as
// shown, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "console/settings/SettingsPrompts.h"

class QLineEdit;
class QListWidget;
class CHwExclusions;

namespace hwconsole {

// How one of the exclusion list dialogs looks: its names and whether its items are paths.
struct ExclusionListLook {
  const char* templateId;
  const char* caption;
  const char* group;
  const char* listId;
  bool paths = false;  // items kept as drive paths, shown as host paths
};

class CHWExcludeListDlg : public QDialog {
  Q_OBJECT

 public:
  const std::vector<std::string>& Result() const { return result_; }

 protected:
  CHWExcludeListDlg(const ExclusionListLook& look, const std::vector<std::string>& initial, SettingsPrompts& prompts,
                    QWidget* parent);

  // Adds an item to the end of the list: a path is kept as the drive path and shown as
  // the host path.
  void AppendItem(const std::string& text);
  // Adds a folder or file the user chose (a host path); one on no drive is refused with a message.
  void AppendChosenPath(const std::optional<std::string>& chosen);
  QListWidget* List() const { return list_; }
  SettingsPrompts& Prompts() const { return prompts_; }
  // What "Add" does.
  virtual void OnAdd() = 0;

 private:
  void accept() override;

  QListWidget* list_;
  bool paths_;
  SettingsPrompts& prompts_;
  std::vector<std::string> result_;
};

class CHWExcludeFolderDlg : public CHWExcludeListDlg {
 public:
  CHWExcludeFolderDlg(const std::vector<std::string>& initial, SettingsPrompts& prompts, QWidget* parent);

 private:
  void OnAdd() override;
};

class CHWExcludeFilesDlg : public CHWExcludeListDlg {
 public:
  CHWExcludeFilesDlg(const std::vector<std::string>& initial, SettingsPrompts& prompts, QWidget* parent);

 private:
  void OnAdd() override;
};

class CHWExcludeExtensionDlg : public CHWExcludeListDlg {
 public:
  CHWExcludeExtensionDlg(const std::vector<std::string>& initial, SettingsPrompts& prompts, QWidget* parent);

 private:
  void OnAdd() override;
  // Enter in the extension field adds it, as the Add button does, instead of closing.
  bool eventFilter(QObject* watched, QEvent* event) override;

  QLineEdit* extensionEdit_;
};

enum class ExclusionKind { Folders, Files, Extensions };

// The "..." of an exclusion group: runs the kind's dialog on the current list and, on OK,
// replaces the list with the dialog's. True when the list was replaced.
bool EditExclusionList(CHwExclusions& exclusions, ExclusionKind kind, SettingsPrompts& prompts, QWidget* parent);

}  // namespace hwconsole
