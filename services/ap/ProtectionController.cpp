#include "services/ap/ProtectionController.h"

#include "platform/debug_output.h"
#include "services/ap/ApCallbacks.h"
#include "services/scan/ScanConfiguration.h"

namespace apsvc {

CHwProtectionController::CHwProtectionController(IProtectionLibrary& library, IApEngine& engine,
                                                 IApSettingsSource& settings, std::uint32_t ownProcessId)
    : library_(library), engine_(engine), settings_(settings), ownProcessId_(ownProcessId) {}

std::uint32_t CHwProtectionController::StartLibrary() {
  const std::uint32_t result = library_.Start();
  platform::OutputDebugString(StartResultName(result));
  return result;
}

void CHwProtectionController::StartProtection(const ApSettings& settings) {
  Configure(settings);
  StartLibrary();
  ApplyExtensionList(settings);
  ApplyExclusions(settings);
  // The stored list is empty at start: the scan service's id and the service's own.
  ApplyAllowedPids();
}

ProtectionSwitch CHwProtectionController::ApplySettings() {
  const std::optional<ApSettings> settings = settings_.Load();
  if (!settings) return ProtectionSwitch::kNone;  // an unreadable file changes nothing
  const bool wasStarted = library_.IsStarted();
  if (!settings->enabled) {
    library_.Stop();
    return wasStarted ? ProtectionSwitch::kOff : ProtectionSwitch::kNone;
  }
  const bool started = wasStarted || StartLibrary() == QDAP_ERROR_SUCCESS;
  Configure(*settings);
  ApplyExtensionList(*settings);
  ApplyExclusions(*settings);
  ApplyAllowedPids();
  return wasStarted ? ProtectionSwitch::kNone : started ? ProtectionSwitch::kOn : ProtectionSwitch::kOnFailed;
}

long CHwProtectionController::TryStart() {
  if (library_.IsStarted()) return 1;
  // A service started with protection off configured nothing: started bare, the library
  // would watch and let every finding through. It is configured as a start configures it.
  const std::optional<ApSettings> settings = settings_.Load();
  if (!settings) return StartLibrary() == QDAP_ERROR_SUCCESS ? 1 : 0;
  Configure(*settings);
  const bool started = StartLibrary() == QDAP_ERROR_SUCCESS;
  ApplyExtensionList(*settings);
  ApplyExclusions(*settings);
  ApplyAllowedPids();
  return started ? 1 : 0;
}

void CHwProtectionController::SetAllowedPids(std::vector<std::uint32_t> pids) {
  allowedPids_ = std::move(pids);
  ApplyAllowedPids();
}

void CHwProtectionController::SetScanServicePid(std::uint32_t pid) {
  if (pid == scanServicePid_) return;
  scanServicePid_ = pid;
  ApplyAllowedPids();
}

void CHwProtectionController::ApplyAllowedPids() {
  library_.RemoveAllAllowedPids();
  for (std::uint32_t pid : allowedPids_) library_.AddAllowedPid(pid);
  if (scanServicePid_ != 0) library_.AddAllowedPid(scanServicePid_);
  library_.AddAllowedPid(ownProcessId_);
}

void CHwProtectionController::SetMonitorRange(std::uint32_t first, std::uint32_t last, std::uint32_t kind,
                                              std::uint32_t action) {
  for (std::uint32_t id = first; id <= last; ++id) {
    library_.SetMonitorActive(id);
    library_.SetMonitorAction(id, kind, action);
  }
}

void CHwProtectionController::Configure(const ApSettings& settings) {
  library_.SetPromptCallback(&ApPromptCallback);
  library_.SetNotifyCallback(&ApNotifyCallback);
  library_.SetReportCallback(&ApReportCallback);
  library_.SetLoggerCallback(&ApLoggerCallback);
  const auto bad = static_cast<std::uint32_t>(settings.badApplicationAction);
  const auto unknown = static_cast<std::uint32_t>(settings.unknownApplicationAction);
  const auto suspicious = static_cast<std::uint32_t>(settings.suspiciousApplicationAction);
  struct Step {
    std::uint32_t first, last, kind, action;
  };
  // Steps 5 and 6, and 11 and 12, repeat the same call; monitors 3001-3002 get no kind 5 or 6.
  const Step steps[] = {
      {1001, 1010, 2, 0},          {1001, 1010, 5, 0},          {2001, 2003, 2, 0},       {2001, 2003, 5, 0},
      {3001, 3002, 2, 0},          {3001, 3002, 2, 0},          {1001, 1010, 3, bad},     {1001, 1010, 6, bad},
      {2001, 2003, 3, bad},        {2001, 2003, 6, bad},        {3001, 3002, 3, bad},     {3001, 3002, 3, bad},
      {1001, 1010, 1, unknown},    {2001, 2003, 1, unknown},    {3001, 3002, 1, unknown}, {1001, 1010, 4, suspicious},
      {2001, 2003, 4, suspicious}, {3001, 3002, 4, suspicious},
  };
  for (const Step& step : steps) SetMonitorRange(step.first, step.last, step.kind, step.action);
}

void CHwProtectionController::ApplyExtensionList(const ApSettings& settings) {
  // A disabled element leaves the library's previous list.
  if (!settings.userExtensionsEnabled) return;
  platform::OutputDebugString(library_.SetExtensionList(settings.extensions)
                                  ? "Extensions are added successfully added to driver."
                                  : "Failed to add the extensions added to driver.");
}

void CHwProtectionController::ApplyExclusions(const ApSettings& settings) {
  if (!engine_.ClearUserKnownEntityList())
    platform::OutputDebugString("QdfwClearUserKnownEntityList: the previous exclusions may remain");
  if (settings.exclusions) {
    scansvc::AddExclusionEntities(*settings.exclusions, [this](const scansvc::KnownEntity& entity) {
      return engine_.AddUserKnownEntity(entity);
    });
  }
  // Cached verdicts were given under the old exclusions.
  library_.ClearCache();
}

}  // namespace apsvc
