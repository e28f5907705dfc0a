// The scan profiles from HwScanConfig.xml of the program folder, through HwXml.
#pragma once

#include "services/scan/ScanProfiles.h"

namespace scansvc {

class HwXmlScanProfiles final : public IScanProfiles {
 public:
  std::optional<ScanProfile> Load(int profile) override;
};

}  // namespace scansvc
