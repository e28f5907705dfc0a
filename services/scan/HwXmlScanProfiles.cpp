#include "services/scan/HwXmlScanProfiles.h"

#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwScanSettings.h"

namespace scansvc {

namespace {

// Settings written before the boot sectors had a tick lack the flag: they leave it off.
bool BootSectors(const CHwScanSettings& settings) {
  try {
    return settings.BootSectorsEnabled() != 0;
  } catch (const CHwComError&) {
    return false;
  }
}

ScanProfile Read(const CHwScanSettings& settings) {
  ScanProfile profile;
  profile.action = settings.Action();
  profile.systemMemory = settings.SystemMemoryEnabled() != 0;
  profile.registry = settings.RegistryEnabled() != 0;
  profile.cookies = settings.CookiesEnabled() != 0;
  profile.rootkits = settings.RootKitsEnabled() != 0;
  profile.bootSectors = BootSectors(settings);
  profile.archives = settings.ArchivesEnabled() != 0;
  profile.lowRiskPrograms = settings.LowRiskProgramsEnabled() != 0;
  for (const auto& path : settings.GetScanPaths())
    profile.paths.push_back({path->ScanPath(), path->ScanEnabled() != 0});
  if (const std::unique_ptr<CHwExclusions> exclusions = settings.GetScanExclusions())
    profile.exclusions = ReadExclusions(*exclusions);
  return profile;
}

}  // namespace

ScanExclusionSettings ReadExclusions(const CHwExclusions& exclusions) {
  ScanExclusionSettings out;
  out.foldersExcluded = exclusions.IsFoldersExcluded() != 0;
  out.filesExcluded = exclusions.IsFilesExcluded() != 0;
  out.extensionsExcluded = exclusions.IsExtensionsExcluded() != 0;
  if (out.foldersExcluded) out.folders = exclusions.ExcludedFolders();
  if (out.filesExcluded) out.files = exclusions.ExcludedFiles();
  if (out.extensionsExcluded) out.extensions = exclusions.ExcludedExtensions();
  return out;
}

std::optional<ScanProfile> HwXmlScanProfiles::Load(int profile) {
  try {
    CHwScanSettingsFactory factory;
    if (factory.Initailize() == 0) {
      platform::OutputDebugString("HwScanConfig.xml could not be loaded");
      return std::nullopt;
    }
    const std::unique_ptr<CHwScanSettings> settings = factory.GetScanConfig(profile);
    if (!settings) {
      platform::OutputDebugString("HwScanConfig.xml has no ScanSetting of scanType " + std::to_string(profile));
      return std::nullopt;
    }
    return Read(*settings);
  } catch (const CHwComError& error) {
    platform::OutputDebugString("HwScanConfig.xml could not be read: error " + std::to_string(error.Error()));
    return std::nullopt;
  }
}

}  // namespace scansvc
