// The Scheduler page: the weekly scheduled scan of HwScanConfig.xml. A save tells the scan
// service to arm or stop its scheduler and the status page to refresh.
#pragma once

#include <array>
#include <memory>

#include "console/settings/ScanConfigDocument.h"
#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPage.h"

class QCheckBox;
class QLabel;
class QRadioButton;
class QTimeEdit;

namespace hwconsole {

class CHWSchedulerSettingsPropPage : public SettingsPage {
  Q_OBJECT

 public:
  CHWSchedulerSettingsPropPage(ScanConfigDocument& document, SettingsLinks& links, SettingsPrompts& prompts);
  ~CHWSchedulerSettingsPropPage() override;

 protected:
  bool Load() override;
  void Save() override;

 private:
  void EnableDependents(bool enabled);

  ScanConfigDocument& document_;
  SettingsLinks& links_;
  std::unique_ptr<CHwScanSchedule> schedule_;
  bool filling_ = false;
  QCheckBox* enabled_;
  std::array<QCheckBox*, 7> days_{};
  QLabel* timeLabel_;
  QTimeEdit* time_;
  // Quick, Full, Custom.
  std::array<QRadioButton*, 3> types_{};
};

}  // namespace hwconsole
