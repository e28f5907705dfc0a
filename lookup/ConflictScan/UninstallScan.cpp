#include "lookup/ConflictScan/UninstallScan.h"

#include "lookup/ConflictScan/Fragments.h"
#include "lookup/ConflictScan/IncompatLog.h"
#include "lookup/ConflictScan/Limits.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace conflictscan {

namespace {

constexpr const char* kEnum = "EnumRegSubKeysLookForStrings";

// The value as text, when it is a string of at most kMaxDisplayNameChars characters.
bool ReadName(HKEY key, const char* valueName, std::u16string& name) {
  std::vector<BYTE> data((kMaxDisplayNameChars + 1) * 2);
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(data.size());
  if (platform::RegQueryValueEx(key, valueName, &type, data.data(), &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  name.clear();
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == u'\0') break;
    name.push_back(c);
  }
  return true;
}

}  // namespace

bool EnumRegSubKeysLookForStrings(HKEY root, const char* key, const char* valueName,
                                  const std::vector<std::u16string>& fragments, std::vector<std::u16string>& names) {
  if (key == nullptr || valueName == nullptr) {
    Log(kLogError, kModuleCheck, kEnum,
        "Either the registry key or string value name was NOT passed as a parameter. Not searching the registry "
        "for the requested strings.");
    return false;
  }
  platform::UniqueKey parent;
  if (platform::RegOpenKeyEx(root, key, 0, KEY_READ, parent.put()) != ERROR_SUCCESS) {
    Log(kLogError, kModuleCheck, kEnum,
        "Failed to open registry key [%s] for base %ld. Not searching the registry for the requested strings.", key,
        static_cast<long>(reinterpret_cast<std::uintptr_t>(root)));
    return false;
  }
  bool added = false;
  for (DWORD index = 0;; ++index) {
    std::string subKey;
    const LONG rc = platform::RegEnumKeyEx(parent.get(), index, subKey, kMaxSubKeyChars);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      Log(kLogInfo, kModuleCheck, kEnum, "EnumKey failed. Return value = %ld. Search may have been incomplete.",
          static_cast<long>(rc));
      break;
    }
    const std::string path = std::string(key) + "\\" + subKey;
    platform::UniqueKey entry;
    if (platform::RegOpenKeyEx(root, path, 0, KEY_READ, entry.put()) != ERROR_SUCCESS) continue;
    std::u16string name;
    if (!ReadName(entry.get(), valueName, name)) continue;
    const std::u16string upper = UpperAscii(name);
    for (const auto& fragment : fragments) {
      if (upper.find(fragment) == std::u16string::npos) continue;
      names.push_back(name);
      added = true;
      Log(kLogInfo, kModuleCheck, kEnum, "Found incompatible program in key [%s] with DisplayName of [%s].",
          path.c_str(), platform::Utf16ToUtf8(name).c_str());
      break;
    }
  }
  return added;
}

}  // namespace conflictscan
