// The scan profiles from HwScanConfig.xml of the program folder, through HwXml.
#pragma once

#include "services/scan/ScanProfiles.h"

class CHwExclusions;

namespace scansvc {

// An exclusions element's flags and, for each flag set, its entries.
ScanExclusionSettings ReadExclusions(const CHwExclusions& exclusions);

class HwXmlScanProfiles final : public IScanProfiles {
 public:
  std::optional<ScanProfile> Load(int profile) override;
};

}  // namespace scansvc
