#include "services/scan/ScanConfiguration.h"

#include <optional>

#include "platform/debug_output.h"
#include "platform/text.h"

namespace scansvc {

namespace {

// Option indices.
constexpr int kAllLocalDrives = 0, kCookies = 1, kProcesses = 2, kRegistry = 3, kProcessesDeep = 4,
              kSuspendActiveThreats = 6, kAllUsers = 7, kArchives = 11, kRecursive = 13, kSystemDriveFallback = 15,
              kKeepScanRecord = 16, kDerivatives = 19, kRootkits = 20, kLastOption = 22;

constexpr int kMatchFile = 2, kMatchExtensionPattern = 5, kMatchFolder = 6;
constexpr int kKnownGood = 4, kCallerTag = 1234;

void AllOptionsOff(IScanEngine& engine) {
  // The engine refuses the unused indices 5, 8, 9, 14 and 17; that changes nothing.
  for (int option = 0; option <= kLastOption; ++option) engine.SetScanOption(option, false);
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
  engine.ClearUserKnownEntityList();
  if (!profile.exclusions) return;
  AddExclusionEntities(*profile.exclusions,
                       [&engine](const KnownEntity& entity) { return engine.AddUserKnownEntity(entity); });
}

int ConfigureCustomScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress,
                        CustomScanSet customSet) {
  PrepareScanCallbacks(engine, progress);
  AllOptionsOff(engine);
  const ScanProfile profile = LoadProfile(profiles, kCustomProfile);
  const int mode = CleanerModeFor(profile.action);
  engine.SetScanOption(kRecursive, true);
  engine.SetScanOption(kSuspendActiveThreats, true);
  if (profile.systemMemory) {
    engine.SetScanOption(kProcesses, true);
    engine.SetScanOption(kProcessesDeep, true);
  }
  if (profile.registry) engine.SetScanOption(kRegistry, true);
  if (profile.cookies) engine.SetScanOption(kCookies, true);
  if (profile.rootkits) engine.SetScanOption(kRootkits, true);
  if (profile.archives) engine.SetScanOption(kArchives, true);
  if (customSet == CustomScanSet::kService) {
    engine.SetLowRiskThreatDetection(profile.lowRiskPrograms);
    for (int option : {kAllUsers, kProcessesDeep, kKeepScanRecord, kDerivatives}) engine.SetScanOption(option, true);
  }
  for (const ScanPathSetting& path : profile.paths)
    if (path.enabled) engine.AddPathToScan(path.path);
  AddExclusions(engine, profile);
  return mode;
}

int ConfigureQuickScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress) {
  PrepareScanCallbacks(engine, progress);
  engine.SetScanOption(kAllLocalDrives, false);
  engine.SetScanOption(kSystemDriveFallback, false);
  const ScanProfile profile = LoadProfile(profiles, kQuickProfile);
  AddExclusions(engine, profile);
  return CleanerModeFor(profile.action);
}

int ConfigureDeepScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress) {
  PrepareScanCallbacks(engine, progress);
  const ScanProfile profile = LoadProfile(profiles, kDeepProfile);
  AddExclusions(engine, profile);
  return CleanerModeFor(profile.action);
}

int ConfigureContextScan(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress,
                         const std::string& path) {
  PrepareScanCallbacks(engine, progress);
  AllOptionsOff(engine);
  const int mode = CleanerModeFor(LoadProfile(profiles, kCustomProfile).action);
  engine.SetScanOption(kRecursive, true);
  engine.SetScanOption(kSuspendActiveThreats, true);
  engine.AddPathToScan(path);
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
    case kCustomScan: return ConfigureCustomScan(engine, profiles, progress, scan.customSet);
    case kQuickScan: return ConfigureQuickScan(engine, profiles, progress);
    case kDeepScan: return ConfigureDeepScan(engine, profiles, progress);
    default: return ConfigureContextScan(engine, profiles, progress, scan.path);
  }
}

}  // namespace scansvc
