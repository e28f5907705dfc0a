// The Other Settings page: no settings of its own, only the four dialogs that save their
// files at their own OK (log maintenance, notifications, remote management, password).
#pragma once

#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPage.h"

class QPushButton;

namespace hwconsole {

class CHWOtherSettingsPropPage : public SettingsPage {
  Q_OBJECT

 public:
  CHWOtherSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts);

 protected:
  bool Load() override;
  // The dialogs saved already.
  void Save() override {}

 private:
  // The password button follows the stored state.
  bool ShowPasswordState();
  void AfterDialog(int result);

  SettingsLinks& links_;
  QPushButton* password_;
};

}  // namespace hwconsole
