// The two registry tree walks of RegistryUtils.
#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

constexpr DWORD kWalkNameChars = 2048;
// The registry itself allows no deeper tree; a store that does is not walked further.
constexpr int kMaxDepth = 512;

int WalkKey(HKEY hive, const std::string& keyPath, const RegTreeWalk& walk, int depth) {
  static constexpr const char* kName = "RegistryUtils::RecursiveRegistryWalkThru";
  ScopeTrace trace(kName);
  if (depth > kMaxDepth) {
    trace.LogError("%s: Key tree too deep at <%s>\n", kName, keyPath);
    return -1;
  }
  platform::UniqueKey key;
  LONG rc = platform::RegOpenKeyEx(hive, keyPath, 0, KEY_READ, key.put());
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: RegOpenKeyEx failed key<%s> rc<%ld>\n", kName, keyPath, rc);
    return -1;
  }
  DWORD numSubKeys = 0;
  DWORD numValues = 0;
  rc = platform::RegQueryInfoKey(key.get(), &numSubKeys, nullptr, &numValues, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: RegQueryInfoKey failed key<%s> rc<%ld>\n", kName, keyPath, rc);
    return -1;
  }
  int result = 0;
  int answer = kRegWalkContinue;
  std::string name;
  DWORD index = 0;
  for (DWORD loops = 0;;) {
    DWORD type = REG_NONE;
    rc = platform::RegEnumValue(key.get(), index, name, kWalkNameChars, &type, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      trace.LogWarning("%s: Got ERROR_MORE_DATA continuing to next value", kName);
      ++index;
      ++loops;
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      trace.LogError("%s: RegEnumValue returned failed. regRc=%ld", kName, rc);
      result = -1;
      break;
    }
    if (++loops > numValues) {
      trace.LogError("%s: Loop detected for value names. dwLoopCtr=%ld numValueNames=%ld\n", kName, loops, numValues);
      result = -2;
      break;
    }
    std::vector<BYTE> data;
    if (RegistryUtils::QueryRegistryValueFromKey(key.get(), name.c_str(), &type, data) != 0) {
      answer = kRegWalkContinue;
    } else {
      answer = walk.onValue ? walk.onValue(hive, keyPath.c_str(), name.c_str(), type, data.data(),
                                           static_cast<DWORD>(data.size()), walk.cbResult, walk.cbData)
                            : kRegWalkContinue;
    }
    if (answer == kRegWalkStop) break;
    if (answer != kRegWalkRemoved) ++index;
  }
  if (result == 0 && answer != kRegWalkStop) {
    index = 0;
    for (DWORD loops = 0;;) {
      rc = platform::RegEnumKeyEx(key.get(), index, name, kWalkNameChars);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_MORE_DATA) {
        trace.LogWarning("%s: Got ERROR_MORE_DATA continuing to next value", kName);
        ++index;
        ++loops;
        continue;
      }
      if (rc != ERROR_SUCCESS) {
        trace.LogError("%s: RegEnumKey returned failed. regRc=%ld", kName, rc);
        result = -1;
        break;
      }
      if (++loops > numSubKeys) {
        trace.LogError("%s: Loop detected for subkeys. dwLoopCtr=%ld, numSubKeys=%ld\n", kName, loops, numSubKeys);
        result = -2;
        break;
      }
      const std::string child = keyPath.empty() ? name : keyPath + "\\" + name;
      result = WalkKey(hive, child, walk, depth + 1);
      if (result == -2) break;
      answer = walk.onSubKey ? walk.onSubKey(hive, keyPath.c_str(), name.c_str(), walk.cbResult, walk.cbData)
                             : kRegWalkContinue;
      if (answer == kRegWalkStop) break;
      if (answer != kRegWalkRemoved) ++index;
    }
  }
  return result;
}

bool WalkSubKeys(HKEY hive, const std::string& keyPath, const SubKeyWalk& walk, int depth) {
  static constexpr const char* kName = "RegistryUtils::RegSubKeyWalkThru";
  ScopeTrace trace(kName);
  platform::UniqueKey key;
  LONG rc = depth > kMaxDepth ? ERROR_INVALID_DATA : platform::RegOpenKeyEx(hive, keyPath, 0, KEY_READ, key.put());
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: RegOpenKeyEx failed key<%s> rc<%ld>\n", kName, keyPath, rc);
    return false;
  }
  bool result = true;
  std::string name;
  for (DWORD index = 0;;) {
    rc = platform::RegEnumKeyEx(key.get(), index, name, kWalkNameChars);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      trace.LogWarning("%s: Got ERROR_MORE_DATA continuing to next key", kName);
      ++index;
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      trace.LogError("%s: RegEnumKey returned failed. regRc=%ld", kName, rc);
      result = false;
      break;
    }
    const std::string child = keyPath.empty() ? name : keyPath + "\\" + name;
    if (walk.recurse && !WalkSubKeys(hive, child, walk, depth + 1)) {
      trace.LogError("%s: RegSubKeyWalkThru failed", kName);
      result = false;
      break;
    }
    if (walk.onSubKey && walk.onSubKey(hive, keyPath.c_str(), walk.passFullPath ? child.c_str() : name.c_str(),
                                       walk.cbData1, walk.cbData2, walk.cbData3, walk.cbData4, walk.cbData5)) {
      break;
    }
    ++index;
  }
  return result;
}

}  // namespace

int RegistryUtils::RecursiveRegistryWalkThru(HKEY hive, const char* keyPath, const RegTreeWalk& walk) {
  if (keyPath == nullptr) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: Bad input key is NULL\n", "RegistryUtils::RecursiveRegistryWalkThru");
    return -1;
  }
  return WalkKey(hive, keyPath, walk, 0);
}

bool RegistryUtils::RegSubKeyWalkThru(HKEY hive, const char* keyPath, const SubKeyWalk& walk) {
  if (keyPath == nullptr) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: Bad input key is NULL\n", "RegistryUtils::RegSubKeyWalkThru");
    return false;
  }
  return WalkSubKeys(hive, keyPath, walk, 0);
}
