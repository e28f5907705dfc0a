#include "console/scan/CustomScanProfile.h"

#include <memory>

#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwScanSettings.h"

namespace hwconsole {

namespace {

constexpr int kCustomProfile = 0;
constexpr int kPromptAction = 2;

}  // namespace

std::optional<CustomScanProfile> LoadCustomScanProfile() {
  try {
    CHwScanSettingsFactory factory;
    if (factory.Initailize() == 0) return std::nullopt;
    const std::unique_ptr<CHwScanSettings> settings = factory.GetScanConfig(kCustomProfile);
    if (settings == nullptr) return std::nullopt;
    CustomScanProfile profile;
    profile.systemMemory = settings->SystemMemoryEnabled() != 0;
    profile.registry = settings->RegistryEnabled() != 0;
    profile.cookies = settings->CookiesEnabled() != 0;
    profile.bootSectors = settings->BootSectorsEnabled() != 0;
    profile.rootkits = settings->RootKitsEnabled() != 0;
    for (const auto& path : settings->GetScanPaths())
      profile.paths.push_back({path->ScanPath(), path->ScanEnabled() != 0});
    return profile;
  } catch (const CHwComError& error) {
    platform::OutputDebugString("The custom scan profile could not be read: " + std::to_string(error.Error()));
    return std::nullopt;
  }
}

bool SaveCustomScanProfile(const CustomScanProfile& profile) {
  try {
    CHwScanSettingsFactory factory;
    if (factory.Initailize() == 0) return false;
    const std::unique_ptr<CHwScanSettings> settings = factory.GetScanConfig(kCustomProfile);
    if (settings == nullptr) return false;
    for (const auto& path : settings->GetScanPaths()) settings->RemovePath(path.get());
    settings->SetSystemMemoryEnabled(profile.systemMemory);
    settings->SetRegistryEnabled(profile.registry);
    settings->SetCookiesEnabled(profile.cookies);
    settings->SetBootSectorsEnabled(profile.bootSectors);
    settings->SetRootKitsEnabled(profile.rootkits);
    for (const CustomScanPath& path : profile.paths) {
      const std::unique_ptr<CHwScanPath> added = settings->CreateNewPath();
      added->SetScanPath(path.path);
      added->SetScanEnabled(path.enabled);
    }
    factory.Save();
    return true;
  } catch (const CHwComError& error) {
    platform::OutputDebugString("The custom scan profile could not be saved: " + std::to_string(error.Error()));
    return false;
  }
}

int ScanProfileAction(int profile) {
  try {
    CHwScanSettingsFactory factory;
    if (factory.Initailize() == 0) return kPromptAction;
    const std::unique_ptr<CHwScanSettings> settings = factory.GetScanConfig(profile);
    return settings != nullptr ? settings->Action() : kPromptAction;
  } catch (const CHwComError&) {
    return kPromptAction;
  }
}

}  // namespace hwconsole
