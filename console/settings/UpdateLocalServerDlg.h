// The list of local update servers that are not in use: the user adds and removes them;
// after OK the dialog hands back one record per row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "console/settings/SettingsPrompts.h"
#include "xml/HwUpdateSettings.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace hwconsole {

struct LocalServerRecord {
  std::string name;
  int port = 0;
};

class CHWUpdateLocalServerDlg : public QDialog {
  Q_OBJECT

 public:
  CHWUpdateLocalServerDlg(const std::vector<std::unique_ptr<CHwUpdateServer>>& servers, SettingsPrompts& prompts,
                          QWidget* parent);

  const std::vector<LocalServerRecord>& Result() const { return result_; }

 private:
  void OnAdd();
  void accept() override;

  SettingsPrompts& prompts_;
  // Names of the active servers, which the list does not show.
  std::vector<std::string> active_;
  std::vector<LocalServerRecord> result_;
  QTreeWidget* list_;
  QLineEdit* name_;
  QLineEdit* port_;
  QPushButton* delete_;
};

}  // namespace hwconsole
