#include "console/settings/ScanConfigDocument.h"

#include "console/settings/SettingsSave.h"

namespace hwconsole {

bool ScanConfigDocument::Load() {
  if (!loaded_) loaded_ = factory_.Initailize() != 0;
  return *loaded_;
}

void ScanConfigDocument::Save() { SaveSettingsFile(links_, "HwScanConfig.xml", factory_.Text()); }

}  // namespace hwconsole
