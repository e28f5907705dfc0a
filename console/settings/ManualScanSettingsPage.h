// The Manual Scan page: the custom, quick and deep scan profiles of HwScanConfig.xml
// (action, priority, options, exclusions). The scan service reads the profiles at each
// scan, so a save tells nobody.
#pragma once

#include <array>
#include <memory>

#include "console/settings/ExclusionListDialogs.h"
#include "console/settings/ScanConfigDocument.h"
#include "console/settings/SettingsPage.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace hwconsole {

class CHWManualScanSettingsPropPage : public SettingsPage {
  Q_OBJECT

 public:
  CHWManualScanSettingsPropPage(ScanConfigDocument& document, SettingsPrompts& prompts);
  ~CHWManualScanSettingsPropPage() override;

 protected:
  bool Load() override;
  void Save() override;

 private:
  CHwScanSettings& Shown() const { return *profiles_[shown_]; }
  CHwExclusions& ShownExclusions() const { return *exclusions_[shown_]; }
  void ShowProfile(int kind);
  void OnExclusionBox(ExclusionKind kind);
  void OnExclusionList(ExclusionKind kind);

  ScanConfigDocument& document_;
  std::array<std::unique_ptr<CHwScanSettings>, 3> profiles_;
  std::array<std::unique_ptr<CHwExclusions>, 3> exclusions_;
  int shown_ = 0;
  std::array<QRadioButton*, 3> profileRadios_{};
  std::array<QRadioButton*, 3> priorityRadios_{};
  QComboBox* action_;
  QCheckBox* virus_;
  std::array<QCheckBox*, 7> options_{};
  std::array<QCheckBox*, 3> excluded_{};
  std::array<QPushButton*, 3> lists_{};
};

}  // namespace hwconsole
