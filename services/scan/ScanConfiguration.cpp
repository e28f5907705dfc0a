#include "services/scan/ScanConfiguration.h"

#include <optional>
#include <string>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "services/scan/QuickScanFolders.h"

namespace scansvc {

namespace {

// Option indices.
constexpr int kAllLocalDrives = 0, kCookies = 1, kProcesses = 2, kRegistry = 3, kProcessesDeep = 4,
              kSuspendActiveThreats = 6, kAllUsers = 7, kArchives = 11, kRecursive = 13, kSystemDriveFallback = 15,
              kKeepScanRecord = 16, kDerivatives = 19, kRootkits = 20, kLastOption = 22, kBootRecord = 36;

constexpr int kMatchFile = 2, kMatchExtensionPattern = 5, kMatchFolder = 6;
constexpr int kKnownGood = 4, kCallerTag = 1234;

void AllOptionsOff(IScanEngine& engine) {
  // The engine refuses the unused indices 5, 8, 9, 14 and 17; that changes nothing.
  for (int option = 0; option <= kLastOption; ++option) static_cast<void>(engine.SetScanOption(option, false));
}

// An option the scan asks for; the scan runs without it when the engine refuses it.
void SetOption(IScanEngine& engine, int option, bool value) {
  if (!engine.SetScanOption(option, value))
    platform::OutputDebugString("QdfwSetScanOption: option " + std::to_string(option) + " not set");
}

void AddPath(IScanEngine& engine, const std::string& path) {
  if (!engine.AddPathToScan(path)) platform::OutputDebugString("QdfwAddPathToScan: " + path + " is not scanned");
}

// The profile, or the settings a missing profile leaves: prompt, every area off, nothing
// added or excluded.
ScanProfile LoadProfile(IScanProfiles& profiles, int profile) {
  std::optional<ScanProfile> loaded = profiles.Load(profile);
  return loaded ? std::move(*loaded) : ScanProfile{};
}

void AddKnownEntities(const std::function<bool(const KnownEntity&)>& add, int matchKind,
                      const std::vector<std::string>& texts, const std::string& prefix) {
  for (const std::string& text : texts) {
    const std::string entry = prefix + text;
    KnownEntity entity;
    entity.matchKind = matchKind;
    entity.knownType = kKnownGood;
    entity.data = platform::Utf8ToUtf16(entry);
    entity.dataBytes = static_cast<int>(entity.data.size() * sizeof(char16_t));
    entity.callerTag = kCallerTag;
    if (add(entity)) {
      platform::OutputDebugString(entry + " is Successfully added to ThreatKnownList");
    } else {
      platform::OutputDebugString(entry + " is failed to add to  ThreatKnownList");
    }
  }
}

void AddExclusions(IScanEngine& engine, const ScanProfile& profile) {
  if (!engine.ClearUserKnownEntityList())
    platform::OutputDebugString("QdfwClearUserKnownEntityList: the previous exclusions may remain");
  if (!profile.exclusions) return;
  AddExclusionEntities(*profile.exclusions,
                       [&engine](const KnownEntity& entity) { return engine.AddUserKnownEntity(entity); });
}

int ConfigureCustomScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress, CustomScanSet customSet,
                        const std::optional<CustomScanChoice>& chosen) {
  PrepareScanCallbacks(engine, progress);
  AllOptionsOff(engine);
  ScanProfile profile = LoadProfile(profiles, kCustomProfile);
  if (chosen) {
    // The profile still gives the action, archives, low-risk detection and exclusions.
    profile.systemMemory = chosen->systemMemory;
    profile.registry = chosen->registry;
    profile.cookies = chosen->cookies;
    profile.rootkits = chosen->rootkits;
    profile.bootSectors = chosen->bootSectors;
    profile.paths.clear();
    for (const std::string& path : chosen->paths) profile.paths.push_back({.path = path, .enabled = true});
  }
  const int mode = CleanerModeFor(profile.action);
  SetOption(engine, kRecursive, true);
  SetOption(engine, kSuspendActiveThreats, true);
  if (profile.systemMemory) {
    SetOption(engine, kProcesses, true);
    SetOption(engine, kProcessesDeep, true);
  }
  if (profile.registry) SetOption(engine, kRegistry, true);
  if (profile.cookies) SetOption(engine, kCookies, true);
  if (profile.rootkits) SetOption(engine, kRootkits, true);
  // The boot record lies outside the options cleared above: set either way.
  SetOption(engine, kBootRecord, profile.bootSectors);
  if (profile.archives) SetOption(engine, kArchives, true);
  if (customSet == CustomScanSet::kService) {
    if (!engine.SetLowRiskThreatDetection(profile.lowRiskPrograms))
      platform::OutputDebugString("QdfwSetLowRiskThreatDetection: the setting is not applied");
    for (int option : {kAllUsers, kProcessesDeep, kKeepScanRecord, kDerivatives}) SetOption(engine, option, true);
  }
  for (const ScanPathSetting& path : profile.paths)
    if (path.enabled) AddPath(engine, path.path);
  AddExclusions(engine, profile);
  return mode;
}

int ConfigureQuickScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress,
                       const std::optional<CustomScanChoice>& own) {
  PrepareScanCallbacks(engine, progress);
  SetOption(engine, kAllLocalDrives, false);
  SetOption(engine, kSystemDriveFallback, false);
  // The caller's own places that exist, looked at here on the scan's thread.
  if (own)
    for (const std::string& path : own->paths)
      if (IsExistingFolder(path)) AddPath(engine, path);
  const ScanProfile profile = LoadProfile(profiles, kQuickProfile);
  AddExclusions(engine, profile);
  return CleanerModeFor(profile.action);
}

int ConfigureDeepScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress) {
  PrepareScanCallbacks(engine, progress);
  const ScanProfile profile = LoadProfile(profiles, kDeepProfile);
  // The full scan's settings show archives and low-risk programs ticked, whatever the file
  // holds: the scan runs so, beside the engine's every-area defaults.
  SetOption(engine, kArchives, true);
  if (!engine.SetLowRiskThreatDetection(true))
    platform::OutputDebugString("QdfwSetLowRiskThreatDetection: the setting is not applied");
  AddExclusions(engine, profile);
  return CleanerModeFor(profile.action);
}

int ConfigureContextScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress,
                         const std::string& path) {
  PrepareScanCallbacks(engine, progress);
  AllOptionsOff(engine);
  const int mode = CleanerModeFor(LoadProfile(profiles, kCustomProfile).action);
  SetOption(engine, kRecursive, true);
  SetOption(engine, kSuspendActiveThreats, true);
  AddPath(engine, path);
  return mode;
}

}  // namespace

void AddExclusionEntities(const ScanExclusionSettings& exclusions, const std::function<bool(const KnownEntity&)>& add) {
  if (exclusions.foldersExcluded) AddKnownEntities(add, kMatchFolder, exclusions.folders, "");
  if (exclusions.filesExcluded) AddKnownEntities(add, kMatchFile, exclusions.files, "");
  if (exclusions.extensionsExcluded) AddKnownEntities(add, kMatchExtensionPattern, exclusions.extensions, "*.");
}

int CleanerModeFor(int action) {
  switch (action) {
    case 0: return kCleanQuarantineAll;
    case 1: return kCleanByAdvice;
    default: return kCleanPrompt;
  }
}

void PrepareScanCallbacks(IScanEngine& engine, IScanProgress& progress) {
  if (!engine.ResetScanOptions())
    platform::OutputDebugString("QdfwResetScanOptions:unable to clear prev scan operations");
  if (!engine.SetStageCallback(&progress))
    platform::OutputDebugString("QdfwSetScanProgressStateCallback:unable register scan progress callback");
  if (!engine.SetDetailCallback(&progress))
    platform::OutputDebugString("QdfwSetScanProgressDetailCallback:unable register scan progress details callback");
  if (!engine.SetCleanerCallback(&progress))
    platform::OutputDebugString("QdfwSetCleanerProgressCallback:unable register clean progress callback");
  if (!engine.SetQuarantineCallback(&progress))
    platform::OutputDebugString("QdfwSetQuarantineActionCallback :unable register qurantine progress callback");
}

int ConfigureScanByKind(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress,
                        const ScanKindChoice& scan) {
  switch (scan.kind) {
    case kCustomScan: return ConfigureCustomScan(engine, profiles, progress, scan.customSet, scan.chosen);
    case kQuickScan: return ConfigureQuickScan(engine, profiles, progress, scan.chosen);
    case kDeepScan: return ConfigureDeepScan(engine, profiles, progress);
    default: return ConfigureContextScan(engine, profiles, progress, scan.path);
  }
}

}  // namespace scansvc
