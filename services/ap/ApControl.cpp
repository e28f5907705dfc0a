#include "services/ap/ApControl.h"

#include "platform/memory.h"

namespace apsvc {

std::string DefinitionsVersionText(IApEngine& engine) { return engine.DefinitionsVersion().value_or("N/A"); }

void ApControl::ReportToSecurityCenter() { CHwSecurityCenterReporter(library_, engine_, securityCenter_).Report(); }

long ApControl::GetApStatus() {
  const long status = !library_.IsStarted() ? kApStatusOff : library_.Partial() ? kApStatusPartial : kApStatusOn;
  platform::EmptyWorkingSet();
  return status;
}

long ApControl::SartAp() {
  const long status = controller_.TryStart();
  ReportToSecurityCenter();
  platform::EmptyWorkingSet();
  return status;
}

void ApControl::StopAp() {
  library_.Stop();
  ReportToSecurityCenter();
  platform::EmptyWorkingSet();
}

void ApControl::AllowPids(const std::vector<std::int32_t>& pids) {
  controller_.SetAllowedPids(std::vector<std::uint32_t>(pids.begin(), pids.end()));
  platform::EmptyWorkingSet();
}

ProtectionSwitch ApControl::ApplySettings() {
  const ProtectionSwitch switched = controller_.ApplySettings();
  ReportToSecurityCenter();
  platform::EmptyWorkingSet();
  return switched;
}

ThreatDetailTexts ApControl::QueryThreatDetails(long threatId) {
  const ThreatDetails details = engine_.QueryThreatData(static_cast<int>(threatId));
  return {details.description, details.advice, DefinitionsVersionText(engine_)};
}

}  // namespace apsvc
