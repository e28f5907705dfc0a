// CHwProtectionController: configures the protection library from HwApConfig.xml (callbacks,
// monitor actions, watched extensions, exclusions, allowed processes) and starts or stops
// it. Used on the bus loop's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "services/ap/ApEngine.h"
#include "services/ap/ApSettings.h"
#include "services/ap/ProtectionLibrary.h"

namespace apsvc {

// What ApplySettings did to protection's state.
enum class ProtectionSwitch { kNone, kOn, kOff, kOnFailed };

class CHwProtectionController {
 public:
  CHwProtectionController(IProtectionLibrary& library, IApEngine& engine, IApSettingsSource& settings,
                          std::uint32_t ownProcessId);

  // The service's start, with the settings it read.
  void StartProtection(const ApSettings& settings);
  // Rereads the settings and brings the library into line; says whether that switched
  // protection on or off (or failed to switch it on).
  ProtectionSwitch ApplySettings();
  // 1 when protection runs (already, or after a successful start), else 0.
  long TryStart();
  // Replaces the stored allowed list and applies it (with the scan service's id and the
  // service's own id last).
  void SetAllowedPids(std::vector<std::uint32_t> pids);
  // The scan service's process (0: none runs): its reads are the scans' own and are
  // never held up or acted on by protection.
  void SetScanServicePid(std::uint32_t pid);

 private:
  void Configure(const ApSettings& settings);
  void SetMonitorRange(std::uint32_t first, std::uint32_t last, std::uint32_t kind, std::uint32_t action);
  void ApplyExtensionList(const ApSettings& settings);
  void ApplyExclusions(const ApSettings& settings);
  void ApplyAllowedPids();
  std::uint32_t StartLibrary();

  IProtectionLibrary& library_;
  IApEngine& engine_;
  IApSettingsSource& settings_;
  std::uint32_t ownProcessId_;
  std::uint32_t scanServicePid_ = 0;
  std::vector<std::uint32_t> allowedPids_;
};

}  // namespace apsvc
