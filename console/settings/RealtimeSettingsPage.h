// The Realtime Protection page: HwApConfig.xml, the settings of the active-protection
// service. A save tells the service to read them again and the console's protection
// displays to refresh.
#pragma once

#include <array>
#include <memory>

#include "console/settings/ExclusionListDialogs.h"
#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPage.h"
#include "xml/HwApSettings.h"

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace hwconsole {

class CHWRealtimeSettingsPropPage : public SettingsPage {
  Q_OBJECT

 public:
  CHWRealtimeSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts);
  ~CHWRealtimeSettingsPropPage() override;

 protected:
  bool Load() override;
  void Save() override;

 private:
  // Protection on: every control of the page follows; off: all are disabled.
  void Cascade();

  SettingsLinks& links_;
  CHwApSettingsFactory factory_;
  std::unique_ptr<CHwApSettings> settings_;
  std::unique_ptr<CHwApUserExtensions> extensions_;
  std::unique_ptr<CHwExclusions> exclusions_;
  QCheckBox* protection_;
  QCheckBox* mail_;
  QRadioButton* quarantine_;
  QRadioButton* block_;
  QRadioButton* byExtension_;
  QRadioButton* allFiles_;
  QPushButton* extensionList_;
  std::array<QCheckBox*, 3> excluded_{};
  std::array<QPushButton*, 3> lists_{};
  QPushButton* advanced_;
};

}  // namespace hwconsole
