// What the scan worker reads of the scan settings (HwScanConfig.xml): one profile per scan
// kind, read afresh at each scan. The real reader is HwXmlScanProfiles; tests give tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace scansvc {

// Profiles of HwScanConfig.xml.
inline constexpr int kCustomProfile = 0;
inline constexpr int kQuickProfile = 1;
inline constexpr int kDeepProfile = 2;

struct ScanPathSetting {
  std::string path;
  bool enabled = false;
};

struct ScanExclusionSettings {
  bool foldersExcluded = false;
  bool filesExcluded = false;
  bool extensionsExcluded = false;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::string> extensions;
};

struct ScanProfile {
  int action = 2;  // 0 clean or quarantine, 1 automatic, 2 prompt
  bool systemMemory = false;
  bool registry = false;
  bool cookies = false;
  bool rootkits = false;
  bool bootSectors = false;
  bool archives = false;
  bool lowRiskPrograms = false;
  std::vector<ScanPathSetting> paths;
  std::optional<ScanExclusionSettings> exclusions;  // none without an exclusions element
};

class IScanProfiles {
 public:
  virtual ~IScanProfiles() = default;
  // None when the settings file or the profile cannot be read; the reason goes to the
  // debugger output.
  virtual std::optional<ScanProfile> Load(int profile) = 0;
};

}  // namespace scansvc
