// What the protection service reads of HwApConfig.xml, read afresh at each start and each
// ApplySettings. The real reader is HwXmlApSettings; tests give a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/scan/ScanProfiles.h"

namespace apsvc {

struct ApSettings {
  bool enabled = false;
  int badApplicationAction = 0;
  int unknownApplicationAction = 0;
  int suspiciousApplicationAction = 0;
  bool userExtensionsEnabled = false;
  std::vector<std::string> extensions;                       // the enabled UserExtension entries, in document order
  std::optional<scansvc::ScanExclusionSettings> exclusions;  // none without an exclusions element
};

class IApSettingsSource {
 public:
  virtual ~IApSettingsSource() = default;
  // None when the file cannot be read; the reason goes to the debugger output.
  virtual std::optional<ApSettings> Load() = 0;
};

class HwXmlApSettings final : public IApSettingsSource {
 public:
  std::optional<ApSettings> Load() override;
};

}  // namespace apsvc
