// The protection control's methods (IHwApControl) on the bus loop's thread: the state of
// protection, start and stop, the allowed processes, the settings, and a threat's details.
// Every change is reported to the security center; every call ends with a working-set trim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/ap/ApEngine.h"
#include "services/ap/ProtectionController.h"
#include "services/ap/ProtectionLibrary.h"
#include "services/ap/SecurityCenter.h"

namespace apsvc {

// GetApStatus: off, on, or on while some mount at or below a drive is not watched (callers
// that know only 1 take partial for off, so the console reads 2 as on).
constexpr long kApStatusOff = 0;
constexpr long kApStatusOn = 1;
constexpr long kApStatusPartial = 2;

struct ThreatDetailTexts {
  std::string description;
  std::string advice;
  std::string definitionsVersion;
};

class ApControl {
 public:
  ApControl(CHwProtectionController& controller, IProtectionLibrary& library, IApEngine& engine,
            ISecurityCenterPort& securityCenter)
      : controller_(controller), library_(library), engine_(engine), securityCenter_(securityCenter) {}

  long GetApStatus();
  long SartAp();
  void StopAp();
  void AllowPids(const std::vector<std::int32_t>& pids);
  ProtectionSwitch ApplySettings();
  ThreatDetailTexts QueryThreatDetails(long threatId);
  // The security center report of every change (and of the service's start and stop).
  void ReportToSecurityCenter();

 private:
  CHwProtectionController& controller_;
  IProtectionLibrary& library_;
  IApEngine& engine_;
  ISecurityCenterPort& securityCenter_;
};

// "N/A" when the engine gives no version.
std::string DefinitionsVersionText(IApEngine& engine);

}  // namespace apsvc
