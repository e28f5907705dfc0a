#include "platform/debug_output.h"
#include "services/ap/ApSettings.h"
#include "services/scan/HwXmlScanProfiles.h"
#include "xml/HwApSettings.h"
#include "xml/HwComError.h"
#include "xml/HwExclusions.h"

namespace apsvc {

std::optional<ApSettings> HwXmlApSettings::Load() {
  try {
    CHwApSettingsFactory factory;
    if (factory.Initialize() == 0) {
      platform::OutputDebugString("HwApConfig.xml could not be loaded");
      return std::nullopt;
    }
    const std::unique_ptr<CHwApSettings> settings = factory.GetApSetting();
    if (!settings) {
      platform::OutputDebugString("HwApConfig.xml has no ApConfig");
      return std::nullopt;
    }
    ApSettings out;
    out.enabled = settings->Enabled() != 0;
    out.badApplicationAction = settings->BadApplicationAction();
    out.unknownApplicationAction = settings->UnknownApplicationAction();
    out.suspiciousApplicationAction = settings->SuspiciousApplicationAction();
    if (const std::unique_ptr<CHwApUserExtensions> extensions = settings->GetExtensions()) {
      out.userExtensionsEnabled = extensions->Enabled() != 0;
      for (const auto& extension : extensions->GetExtensions())
        if (extension->Enabled() != 0) out.extensions.push_back(extension->Name());
    }
    if (const std::unique_ptr<CHwExclusions> exclusions = settings->GetScanExclusions())
      out.exclusions = scansvc::ReadExclusions(*exclusions);
    factory.Close();
    return out;
  } catch (const CHwComError& error) {
    platform::OutputDebugString("HwApConfig.xml could not be read: error " + std::to_string(error.Error()));
    return std::nullopt;
  }
}

}  // namespace apsvc
