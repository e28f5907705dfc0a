// The dialogs of the Realtime Protection page: the watched extensions and the handling of
// unknown and suspicious programs. Both edit the page's document at once.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>

#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPrompts.h"
#include "xml/HwApSettings.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace hwconsole {

class CHWRTExtensionsDlg : public QDialog {
  Q_OBJECT

 public:
  CHWRTExtensionsDlg(CHwApUserExtensions& extensions, SettingsPrompts& prompts, QWidget* parent);
  ~CHWRTExtensionsDlg() override;

 private:
  void OnAdd();
  void OnDelete();
  void OnTreeItem(QTreeWidgetItem* item);
  // The first entry of this name in the document as it is now: one a Delete removed since
  // the dialog opened is gone from it.
  std::unique_ptr<CHwApUserExtension> First(const std::string& name) const;

  CHwApUserExtensions& extensions_;
  SettingsPrompts& prompts_;
  std::vector<std::unique_ptr<CHwApUserExtension>> kept_;
  bool filling_ = false;
  QTreeWidget* defaults_;
  QListWidget* own_;
  QLineEdit* edit_;
  QPushButton* delete_;
};

class CHWUnknownProgramsDlg : public QDialog {
  Q_OBJECT

 public:
  CHWUnknownProgramsDlg(CHwApSettings& settings, SettingsLinks& links, QWidget* parent);

 private:
  void accept() override;

  CHwApSettings& settings_;
  QRadioButton* allow_;
  QRadioButton* prompt_;
  QRadioButton* specify_;
  QPushButton* settingsButton_;
  QCheckBox* suspicious_;
};

}  // namespace hwconsole
