#include "engine/cleaner/Cleaner.h"

#include <new>

#include "engine/common/ScopeTrace.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/StatsSummary.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"

namespace cleaner {

namespace {

constexpr DWORD kErrorNotInitialized = 16010;

}  // namespace

const char* CleanerResultToString(std::int32_t result) {
  switch (result) {
    case kCleanFailed: return "Failed";
    case kCleanSuccess: return "Success";
    case kCleanRebootNeeded: return "Reboot Needed";
    case kCleanAborted: return "Aborted";
    default: return "Unknown";
  }
}

bool Cleaner::Create(CleanerOptions* options, CleanerUtilities* utilities, CleanerStatsSummary* stats,
                     DetectedThreats* threats) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  try {
    if (options == nullptr || utilities == nullptr || threats == nullptr || stats == nullptr) {
      trace.LogError("%s: pCO=%X or pCU=%X or pDT=%X pSSS=%X are NULL\n", kName, options, utilities, threats, stats);
      platform::SetLastError(QDFW_ERROR_BAD_INPUT);
      return false;
    }
    Dispose();
    options_ = options;
    utilities_ = utilities;
    cleaningUtils = utilities;
    threats_ = threats;
    stats_ = stats;
    quarantine_ = std::make_unique<quarantine::Quarantine>();
    if (!quarantine_->Create(this, threats->GetScanGuid())) {
      trace.LogError("%s: Failed to create quarantine object\n", kName);
      quarantine_.reset();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: Unable to allocate memory for CleanerStatSummary\n", kName);
  } catch (...) {
    trace.LogError("%s: Caught exception\n", kName);
  }
  quarantine_.reset();
  platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

bool Cleaner::Dispose() {
  if (quarantine_) quarantine_->Dispose();
  quarantine_.reset();
  utilities_ = nullptr;
  cleaningUtils = nullptr;
  options_ = nullptr;
  threats_ = nullptr;
  stats_ = nullptr;
  cleaning_ = false;
  return true;
}

std::int16_t Cleaner::ResolveThreatAction(ThreatTraces& threat, const CleanerOptions::CategoryActions& actions) {
  std::int16_t action = -1;
  if (threat.GetRequestedAction() > 0) {
    action = threat.GetRequestedAction();
  } else {
    auto found = actions.find(threat.GetThreatData().category);
    if (found == actions.end()) found = actions.find("default");
    if (found != actions.end()) {
      action = found->second;
      threat.SetActionRequested(action);
    }
  }
  if (action < 0) action = threat.GetActionRequested();
  return action;
}

int Cleaner::ApplyAction(ThreatTraces& threat, std::int16_t action) {
  // A host's document named objects the scan did not find: those are not cleaned, and the
  // threat does not count as cleaned.
  if (threat.HasRefusedTraces() &&
      (action == kActionRemove || action == kActionQuarantine || action == kActionQuarantineAlt)) {
    const int result = threat.GetTraces().empty() ? quarantine::kStoreFailed : ApplyTraceAction(threat, action);
    if (result == quarantine::kStoreAborted) return result;
    threat.SetCleanerResult(0);
    return quarantine::kStoreFailed;
  }
  return ApplyTraceAction(threat, action);
}

int Cleaner::ApplyTraceAction(ThreatTraces& threat, std::int16_t action) {
  static constexpr const char* kName = "Cleaner::Clean";
  switch (action) {
    case kActionRemove: {
      const int result = quarantine_->RemoveThreatTraces(threat, action);
      if (result == quarantine::kStoreSucceeded) {
        threat.SetCleanerResult(kActionRemove);
        stats_->IncThreatsDeleted();
      } else if (result == quarantine::kStoreFailed) {
        threat.SetCleanerResult(0);
      }
      return result;
    }
    case kActionQuarantine:
    case kActionQuarantineAlt: {
      const int result = quarantine_->QuarantineThreatTraces(threat, action);
      if (result == quarantine::kStoreSucceeded) {
        threat.SetCleanerResult(action);
        stats_->IncThreatsQuarantined();
      } else if (result == quarantine::kStoreFailed) {
        threat.SetCleanerResult(0);
      }
      return result;
    }
    case kActionIgnore:
      threat.SetCleanerResult(kActionIgnore);
      stats_->IncThreatsIgnored();
      return quarantine::kStoreSucceeded;
    case kActionReportOnly:
      threat.SetCleanerResult(kActionReportOnly);
      stats_->IncThreatsReportOnly();
      return quarantine::kStoreSucceeded;
    case kActionIgnoreQuietly:
      threat.SetCleanerResult(kActionReportOnly);
      stats_->IncThreatsIgnored();
      return quarantine::kStoreSucceeded;
    default: {
      ScopeTrace trace(kName);
      trace.LogWarning("%s: Ignoring unknown threat action<%d>", kName, action);
      return quarantine::kStoreSucceeded;
    }
  }
}

std::int32_t Cleaner::CleanThreats(ScopeTrace& trace, bool& bound) {
  static constexpr const char* kName = "Cleaner::Clean";
  DuviroDigineUtils* utils = utilities_->utils;
  std::int32_t result = kCleanSuccess;
  if (utils == nullptr || !utils->LoadProcessHelperLibs()) {
    trace.LogError("%s: Failed to load process helper libs", kName);
    result = kCleanFailed;
  } else {
    bound = true;
    utilities_->OpenREHandle();
    for (auto& [threatId, entry] : threats_->GetThreats()) {
      if (entry == nullptr) {
        platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
        trace.LogError("%s: Unexpected NULL value of Threat Trace pointer\n", kName);
        result = kCleanFailed;
        break;
      }
      // A fresh copy per threat: the host may change the list while a long clean runs.
      const CleanerOptions::CategoryActions actions = CleanerOptions::GetThreatCategoryActions();
      const std::int16_t action = ResolveThreatAction(*entry, actions);
      trace.LogMessage("%s: ThreatID=%u RequestedAction=%d DefaultAction=%d ThreatAction=%d", kName, threatId,
                       entry->GetRequestedAction(), entry->GetActionRequested(), action);
      const int outcome = ApplyAction(*entry, action);
      if (outcome == quarantine::kStoreAborted) {
        trace.LogError("%s: Failed to quarantine threat id<%u>\n", kName, threatId);
        result = kCleanAborted;
        break;
      }
      // A later success never hides an earlier failure.
      if (outcome == quarantine::kStoreFailed) {
        trace.LogError("%s: Failed to quarantine threat id<%u>\n", kName, threatId);
        result = kCleanFailed;
      }
    }
  }
  return result;
}

std::int32_t Cleaner::Clean() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (quarantine_ == nullptr || utilities_ == nullptr || threats_ == nullptr || stats_ == nullptr) {
    trace.LogError("%s: cleaner not initialized", kName);
    platform::SetLastError(kErrorNotInitialized);
    return kCleanFailed;
  }
  trace.LogMessage("%s: Starting clean", kName);
  cleaning_ = true;
  stats_->StampStartTime();
  DuviroDigineUtils* utils = utilities_->utils;
  RebootCleanerSetup* reboot = utils != nullptr ? utils->pRebootCleanerSetup : nullptr;
  if (reboot == nullptr || !reboot->OpenRebootFixesFiles()) {
    trace.LogWarning("%s:Unable to open reboot fixes files", kName);
  }

  std::int32_t result = kCleanSuccess;
  bool bound = false;
  try {
    result = CleanThreats(trace, bound);
  } catch (...) {
    trace.LogError("%s: Caught exception\n", kName);
    result = kCleanFailed;
  }
  // Released here, so that a fault in a threat's cleaning leaves nothing bound.
  utilities_->SetCurrentRecord(nullptr);
  if (bound) utilities_->CloseREHandle();
  if (utils != nullptr) utils->UnloadProcessHelperLibs();

  // Whatever the run's result, a fix already listed for the next boot must reach it: the
  // threats cleaned before a failure or a cancel count on it.
  // A fix left for the next boot that nothing will apply, or whose record was not kept, is
  // not done: the run fails.
  if (reboot != nullptr && reboot->IsRebootRequired()) {
    if (!reboot->SetupRebootCleaners()) {
      trace.LogError("%s: Failed in setting up reboot cleaners", kName);
      if (result == kCleanSuccess) result = kCleanFailed;
    } else if (result == kCleanSuccess) {
      trace.LogWarning("%s: Cleaner returning QDFW_CLEANER_REBOOT_NEEDED", kName);
      result = kCleanRebootNeeded;
    }
  }
  if (reboot != nullptr && !reboot->CloseRebootFixesFiles()) {
    trace.LogError("%s: A next-boot fix could not be recorded", kName);
    if (result == kCleanSuccess || result == kCleanRebootNeeded) result = kCleanFailed;
  }
  stats_->StampEndTime();
  cleaning_ = false;
  trace.LogMessage("%s: Clean complete; result = %s", kName, CleanerResultToString(result));
  return result;
}

void Cleaner::ReportAction(const std::string& quarantineId, std::int32_t action, bool succeeded) const {
  quarantine::ReportQuarantineAction(options_, quarantineId, action, succeeded ? 1 : 0);
}

bool Cleaner::RestoreOrDelete(bool restore, const std::string& quarantineId, const std::string& restoreFolder) {
  const char* name = restore ? "Cleaner::UnquarantineThreat" : "Cleaner::DeleteThreat";
  ScopeTrace trace(name);
  if (quarantine_ == nullptr) {
    platform::SetLastError(kErrorNotInitialized);
    trace.LogError("%s: cleaner not initialized", name);
    return false;
  }
  const bool ok =
      restore ? quarantine_->UnquarantineThreat(quarantineId, restoreFolder) : quarantine_->DeleteThreat(quarantineId);
  const DWORD error = platform::GetLastError();
  ReportAction(quarantineId, restore ? quarantine::kCallbackRestore : quarantine::kCallbackDelete, ok);
  platform::SetLastError(error);
  return ok;
}

bool Cleaner::UnquarantineThreat(const std::string& quarantineId, const std::string& restoreFolder) {
  return RestoreOrDelete(true, quarantineId, restoreFolder);
}

bool Cleaner::DeleteThreat(const std::string& quarantineId) { return RestoreOrDelete(false, quarantineId, {}); }

bool Cleaner::PurgeQuarantine(std::int32_t ageInDays) {
  return quarantine_ != nullptr && quarantine_->PurgeQuarantine(ageInDays);
}

}  // namespace cleaner
