#include "lookup/ConflictScan/ConflictScan.h"

#include <cstring>
#include <string>
#include <vector>

#include "lookup/ConflictScan/Fragments.h"
#include "lookup/ConflictScan/IncompatLog.h"
#include "lookup/ConflictScan/ListFile.h"
#include "lookup/ConflictScan/UninstallScan.h"
#include "platform/text.h"

namespace conflictscan {

namespace {

constexpr const char* kCheck = "CheckForIncompatibles";
constexpr const char* kLoad = "LoadRegStrings";

bool LoadRegStrings(const std::string& path, std::vector<std::u16string>& fragments) {
  std::u16string text;
  if (!Crypt(path, text)) {
    Log(kLogError, kModuleCheck, kLoad,
        "Unable to decrypt incompatible strings config file [%s].  Not searching the registry for the requested "
        "strings.",
        path.c_str());
    return false;
  }
  fragments = ParseFragments(text);
  return true;
}

// Appends "name;" while it fits with a terminating null; a buffer that is missing or has
// no room takes nothing.
void WriteNames(const std::vector<std::u16string>& names, WCHAR* out, int outChars) {
  const std::size_t room = (out != nullptr && outChars > 0) ? static_cast<std::size_t>(outChars) : 0;
  std::size_t used = 0;
  for (const auto& name : names) {
    if (room < used || name.size() + 2 > room - used) {
      Log(kLogError, kModuleCheck, kCheck,
          "The buffer passed in was too small to fit all the incompatible programs found. The list of programs "
          "returned has been truncated.");
      return;
    }
    std::memcpy(out + used, name.data(), name.size() * sizeof(WCHAR));
    used += name.size();
    out[used++] = u';';
    out[used] = u'\0';
  }
}

}  // namespace

}  // namespace conflictscan

extern "C" {

bool CheckForIncompatibles(const WCHAR* configFilePath, WCHAR* outBuffer, int outBufferChars) {
  using namespace conflictscan;
  try {
    Log(kLogInfo, kModuleCheck, kCheck, "Checking registry values.");
    const std::string path = configFilePath ? platform::Utf16ToUtf8(configFilePath) : std::string();
    std::vector<std::u16string> fragments;
    if (!LoadRegStrings(path, fragments)) return false;
    std::vector<std::u16string> names;
    if (!EnumRegSubKeysLookForStrings(HKEY_LOCAL_MACHINE, kUninstallKey, kDisplayNameValue, fragments, names))
      return false;
    WriteNames(names, outBuffer, outBufferChars);
    return true;
  } catch (...) {
    Log(kLogError, kModuleCheck, kCheck, "%s: Caught exception", kCheck);
    return false;
  }
}

IncompatLoggingCallback SetIncompatLoggingCallback(IncompatLoggingCallback callback) {
  return conflictscan::StoreCallback(callback);
}
}
