// The main window's "System Recovery/Security" page: the recovery steps of HwTools.xml
// (which are enabled, and running them now) and the scan service's security options.
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPrompts.h"
#include "xml/HwTools.h"

class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace hwconsole {

class CHwSystemRecoveryPropPage : public QWidget {
  Q_OBJECT

 public:
  CHwSystemRecoveryPropPage(SettingsLinks& links, SettingsPrompts& prompts);
  ~CHwSystemRecoveryPropPage() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Load();
  void CheckAll(bool checked);
  void OnApply();
  void OnRecoveryNow();

  SettingsLinks& links_;
  SettingsPrompts& prompts_;
  bool loaded_ = false;
  CHwToolsFactory factory_;
  std::vector<std::unique_ptr<CHwRecoveryOption>> options_;
  QListWidget* list_;
  QPushButton* apply_;
};

class CHwSecuritySettingsPropPage : public QWidget {
  Q_OBJECT

 public:
  CHwSecuritySettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Load();
  void Switch(long status);

  SettingsLinks& links_;
  SettingsPrompts& prompts_;
  bool loaded_ = false;
  QTreeWidget* list_;
};

class CHWToolsPropPage : public QWidget {
  Q_OBJECT

 public:
  CHWToolsPropPage(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent = nullptr);

 private:
  QTabWidget* sheet_;
};

}  // namespace hwconsole
