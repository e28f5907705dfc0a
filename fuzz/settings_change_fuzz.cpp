// A caller's hostile settings text against the weakening rules: the first byte chooses
// the file, the rest is the proposed content, judged against a small file of that kind.
// Nothing may escape; whatever loads is no change against itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/ap/SettingsRules.h"

namespace {

struct Current {
  const char* name;
  const char* text;
};

const Current kCurrent[] = {
    {"HwApConfig.xml",
     "<ApConfig Enabled=\"true\" UnknownApplicationAction=\"0\"><Monitors><Monitor type=\"1001\" Enabled=\"true\"/>"
     "</Monitors><UserExtensions enabled=\"false\"><UserExtension Extension=\"EXE\" Enabled=\"true\"/>"
     "</UserExtensions><exclusions><folders enabled=\"false\"><folder>C:\\a</folder></folders></exclusions>"
     "</ApConfig>"},
    {"HwScanConfig.xml",
     "<Scan-Config><ScanSetting scanType=\"1\" virus=\"true\"><pathsToScan><path enabled=\"true\">C:\\</path>"
     "</pathsToScan></ScanSetting><ScanSchedules><ScanSchedule scantype=\"1\" enabled=\"true\"/></ScanSchedules>"
     "</Scan-Config>"},
    {"HwTools.xml", "<HwTools><HwRecovery><HwRecoveryOption id=\"1001\" enabled=\"false\"/></HwRecovery></HwTools>"},
    {"HwLogRotation.xml", "<Rotation><AllLogs CanDelete=\"false\" Age=\"90\"/></Rotation>"},
    {"HwUpdateConfig.xml", "<UpdateConfig AutomaticUpdate=\"true\"/>"},
    {"HwMisc.xml", "<HwMisc/>"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Current& current = kCurrent[data[0] % (sizeof kCurrent / sizeof kCurrent[0])];
  const apsvc::SettingsFileKind* kind = apsvc::SettingsFileNamed(current.name);
  if (kind == nullptr) std::abort();
  const std::string proposed(reinterpret_cast<const char*>(data) + 1, size - 1);
  apsvc::JudgeSettingsChange(*kind, current.text, proposed);
  apsvc::JudgeSettingsChange(*kind, proposed, current.text);
  if (const auto same = apsvc::JudgeSettingsChange(*kind, proposed, proposed)) {
    if (same->weakens || same->enablesRecovery) std::abort();
  }
  return 0;
}
