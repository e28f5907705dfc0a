// The registry exports. Changes reach every concrete location of a key (a classes-root or
// current-user key in the machine's and every profile's hive); reads look at the key as
// written.
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "remediation/SystemSide.h"

namespace rem {
namespace {

// A registry path split into its root hive and the key below it. hive stays null until a known
// root name has been parsed.
struct KeyPath {
  HKEY hive = nullptr;
  std::string key;
};

// False for a path without a backslash; an unknown hive leaves hive null, which fails
// every later step.
bool ParseKeyPath(const RemWChar* text, KeyPath& path) {
  const std::string narrow = Narrow(text);
  return RegistryUtils::TranslateFromStringValue(narrow.c_str(), &path.hive, path.key, nullptr);
}

// Expands a key into the concrete places it stands for, as a map from key path to hive. The map is
// sorted by key path, and RemRegistryGetUserKey relies on that order for its index. With a null
// hive Init is skipped.
std::map<std::string, HKEY> Locations(const KeyPath& path) {
  RegUserKeys locations;
  if (path.hive != nullptr) locations.Init(path.hive, path.key.c_str(), {.allUsers = true});
  return locations.keys;
}

// Runs change on every location: kOk when at least one succeeded.
template <typename Change>
std::int32_t OnEveryLocation(const RemWChar* keyPath, Change&& change) {
  KeyPath path;
  if (!ParseKeyPath(keyPath, path)) return kFailed;
  bool any = false;
  // The loop does not stop at the first success or failure, so one profile that refuses the change
  // does not keep the others from getting it. With three locations and one success the result is
  // kOk; with no locations at all it is kFailed.
  for (const auto& [key, hive] : Locations(path)) {
    if (change(hive, key)) any = true;
  }
  return any ? kOk : kFailed;
}

// The key's last component deleted from its parent, or from the hive itself.
bool DeleteOneKey(HKEY hive, const std::string& key) {
  // For Software\Foo\Bar the last backslash is at 12, so the parent is Software\Foo and the name
  // passed on is Bar. A key without a backslash, such as Foo, sits directly under the hive.
  const std::size_t slash = key.find_last_of('\\');
  if (slash != std::string::npos) {
    return RegistryUtils::DeleteRegKey(hive, key.substr(0, slash).c_str(), key.c_str() + slash + 1);
  }
  return platform::RegDeleteKey(hive, key) == ERROR_SUCCESS;
}

// Walk callback for RemRegistryTreeDelete. A sub-key that cannot be deleted ends the walk, because
// asking for the same index again would return the same key forever.
int DeleteSubKeyCb(HKEY hive, const char* keyPath, const char* subKeyName, int* /*cbResult*/, void* /*cbData*/) {
  // A deleted sub-key frees its index: the walk asks the same index again.
  return RegistryUtils::DeleteRegKey(hive, keyPath, subKeyName) ? kRegWalkRemoved : kRegWalkStop;
}

// Turns the interface's type numbers into Windows ones; BlockType goes the other way, and the two
// must be extended together. An unknown type becomes REG_NONE instead of an error, so
// RemRegistryValueSet would store its data under that type.
DWORD WindowsType(std::uint32_t type) {
  switch (type) {
    case REM_REG_BINARY: return REG_BINARY;
    case REM_REG_DWORD: return REG_DWORD;
    case REM_REG_QWORD: return REG_QWORD;
    case REM_REG_SZ: return REG_SZ;
    case REM_REG_EXPAND_SZ: return REG_EXPAND_SZ;
    case REM_REG_MULTI_SZ: return REG_MULTI_SZ;
    default: return REG_NONE;
  }
}

// Windows types without a counterpart in the interface are reported as REM_REG_NONE.
std::uint32_t BlockType(DWORD type) {
  switch (type) {
    case REG_BINARY: return REM_REG_BINARY;
    case REG_DWORD: return REM_REG_DWORD;
    case REG_QWORD: return REM_REG_QWORD;
    case REG_SZ: return REM_REG_SZ;
    case REG_EXPAND_SZ: return REM_REG_EXPAND_SZ;
    case REG_MULTI_SZ: return REM_REG_MULTI_SZ;
    default: return REM_REG_NONE;
  }
}

// The key as written, opened for reading, for the four read exports; empty when it cannot be.
platform::UniqueKey OpenForReading(const RemWChar* keyPath) {
  platform::UniqueKey key;
  KeyPath path;
  // The null test on hive matters because a parsed path may still name an unknown root. In each
  // failing case the caller gets a key whose get() is null, which it has to check before use.
  if (ParseKeyPath(keyPath, path) && path.hive != nullptr &&
      platform::RegOpenKeyEx(path.hive, path.key, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    key.reset();
  }
  return key;
}

}  // namespace
}  // namespace rem

using namespace rem;

// Creates the key in each location it stands for.
REM_EXPORT RemStatus RemRegistryKeyCreate(const RemRegistryKeyCreateParams* params) {
  return RunExport("RemRegistryKeyCreate", params, [](const RemRegistryKeyCreateParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    return OnEveryLocation(p.keyPath, [](HKEY hive, const std::string& key) {
      return RegistryUtils::RegCreateNewSubKey(hive, key.c_str());
    });
  });
}

REM_EXPORT RemStatus RemRegistryKeyDelete(const RemRegistryKeyDeleteParams* params) {
  return RunExport("RemRegistryKeyDelete", params, [](const RemRegistryKeyDeleteParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    return OnEveryLocation(p.keyPath, [](HKEY hive, const std::string& key) {
      // A key that is already absent counts as deleted. A current-user key that exists in only
      // some profiles therefore does not fail for the others, and repeating the call gives success
      // again.
      return !RegistryUtils::RegistryKeyExists(hive, key.c_str()) || DeleteOneKey(hive, key);
    });
  });
}

// Deletes a key with everything below it: the walk empties it through DeleteSubKeyCb, then the key
// itself goes.
REM_EXPORT RemStatus RemRegistryTreeDelete(const RemRegistryTreeDeleteParams* params) {
  return RunExport("RemRegistryTreeDelete", params, [](const RemRegistryTreeDeleteParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    return OnEveryLocation(p.keyPath, [](HKEY hive, const std::string& key) {
      if (!RegistryUtils::RegistryKeyExists(hive, key.c_str())) return true;
      int result = 0;
      // The sub-keys have to go first, since RegDeleteKey refuses a key that still has some. A
      // walk that reports an error leaves the key itself in place, but what it had removed by then
      // stays removed.
      if (RegistryUtils::RecursiveRegistryWalkThru(hive, key.c_str(),
                                                   {.cbResult = &result, .onSubKey = &DeleteSubKeyCb}) != 0) {
        return false;
      }
      return DeleteOneKey(hive, key);
    });
  });
}

REM_EXPORT RemStatus RemRegistryKeyQueryInfo(const RemRegistryKeyQueryInfoParams* params) {
  return RunExport("RemRegistryKeyQueryInfo", params, [](const RemRegistryKeyQueryInfoParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    const platform::UniqueKey key = OpenForReading(p.keyPath);
    if (key.get() == nullptr) return kFailed;
    // Without any output pointer the call serves as a test of whether the key exists and can be
    // read.
    if (p.outSubkeyCount == nullptr && p.outValueCount == nullptr) return kOk;
    DWORD subkeys = 0;
    DWORD values = 0;
    if (platform::RegQueryInfoKey(key.get(), &subkeys, nullptr, &values, nullptr, nullptr) != ERROR_SUCCESS) {
      return kFailed;
    }
    if (p.outSubkeyCount != nullptr) *p.outSubkeyCount = subkeys;
    if (p.outValueCount != nullptr) *p.outValueCount = values;
    return kOk;
  });
}

// Returns the name of the sub-key at index. Callers count up from 0 until they get kNoMoreItems.
// Deleting or adding sub-keys between calls shifts the indexes, so names may be skipped or
// repeated.
REM_EXPORT RemStatus RemRegistryEnumKey(const RemRegistryEnumKeyParams* params) {
  return RunExport("RemRegistryEnumKey", params, [](const RemRegistryEnumKeyParams& p) -> std::int32_t {
    if (!Present(p.keyPath) || p.size == nullptr) return kInvalidArgument;
    const platform::UniqueKey key = OpenForReading(p.keyPath);
    if (key.get() == nullptr) return kFailed;
    std::string name;
    // A null name makes the room 0 whatever size holds, which turns the call into a question for
    // the needed size.
    const DWORD room = p.name != nullptr ? *p.size : 0;
    const LONG result = platform::RegEnumKeyEx(key.get(), p.index, name, room);
    if (result == ERROR_SUCCESS) return CopyText(Wide(name), p.name, p.size);
    if (result == ERROR_MORE_DATA) {
      // The size given back is that of the longest sub-key name under the key, not of the one at
      // index. Windows reports that length without the terminator, hence the added 1: a longest
      // name of 12 characters gives 13.
      DWORD longest = 0;
      if (platform::RegQueryInfoKey(key.get(), nullptr, &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return kFailed;
      }
      *p.size = longest + 1;
      return kBufferTooSmall;
    }
    return result == ERROR_NO_MORE_ITEMS ? kNoMoreItems : kFailed;
  });
}

// Works like RemRegistryEnumKey, but over the key's values. Only names are fetched; type and data
// are left to RemRegistryValueGet.
REM_EXPORT RemStatus RemRegistryEnumValue(const RemRegistryEnumValueParams* params) {
  return RunExport("RemRegistryEnumValue", params, [](const RemRegistryEnumValueParams& p) -> std::int32_t {
    if (!Present(p.keyPath) || p.size == nullptr) return kInvalidArgument;
    const platform::UniqueKey key = OpenForReading(p.keyPath);
    if (key.get() == nullptr) return kFailed;
    std::string name;
    // Without a buffer the room is 0, so the call reports more data.
    const DWORD room = p.name != nullptr ? *p.size : 0;
    const LONG result = platform::RegEnumValue(key.get(), p.index, name, room, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) return CopyText(Wide(name), p.name, p.size);
    if (result == ERROR_MORE_DATA) {
      // As for sub-keys, this is the longest value name under the key without its terminator, so
      // one buffer of the resulting size can serve for the whole enumeration.
      DWORD longest = 0;
      if (platform::RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, &longest, nullptr) == ERROR_SUCCESS) {
        *p.size = longest + 1;
      }
      return kBufferTooSmall;
    }
    return result == ERROR_NO_MORE_ITEMS ? kNoMoreItems : kFailed;
  });
}

// Reads one value's type and data. The data is fetched in full before the caller's buffer is
// looked at, so the type and the needed size are reported even when the buffer is too small.
REM_EXPORT RemStatus RemRegistryValueGet(const RemRegistryValueGetParams* params) {
  return RunExport("RemRegistryValueGet", params, [](const RemRegistryValueGetParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    const platform::UniqueKey key = OpenForReading(p.keyPath);
    if (key.get() == nullptr) return kFailed;
    const std::string valueName = Narrow(p.valueName);
    DWORD type = 0;
    std::vector<BYTE> data;
    if (RegistryUtils::QueryRegistryValueFromKey(key.get(), valueName.c_str(), &type, data) != 0) return kFailed;
    if (p.outType != nullptr) *p.outType = BlockType(type);
    // Without a size pointer no data can be handed over, so the call answers only whether the
    // value exists and what type it has.
    if (p.size == nullptr) return kOk;
    // The copy is all or nothing. For 10 bytes of data and a size of 4, nothing is copied, size
    // becomes 10 and the result is kBufferTooSmall. A null data pointer takes the same path, which
    // makes it the way to ask for the size.
    const bool fits = p.data != nullptr && *p.size >= data.size();
    if (fits && !data.empty()) std::memcpy(p.data, data.data(), data.size());
    *p.size = static_cast<std::uint32_t>(data.size());
    return fits ? kOk : kBufferTooSmall;
  });
}

REM_EXPORT RemStatus RemRegistryValueSet(const RemRegistryValueSetParams* params) {
  return RunExport("RemRegistryValueSet", params, [](const RemRegistryValueSetParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    // Data that is not there, or a number of the wrong width, is refused before anything
    // is written.
    if ((p.data == nullptr && p.size != 0) || (p.type == REM_REG_DWORD && p.size != 4) ||
        (p.type == REM_REG_QWORD && p.size != 8)) {
      return kInvalidArgument;
    }
    const std::string valueName = Narrow(p.valueName);
    const DWORD type = WindowsType(p.type);
    const auto* data = static_cast<const BYTE*>(p.data);
    return OnEveryLocation(p.keyPath, [&](HKEY hive, const std::string& key) {
      // The key is created first so that the value has somewhere to go; where that fails, the
      // value is not attempted. If the value cannot be written afterwards, the key stays.
      return RegistryUtils::RegCreateNewSubKey(hive, key.c_str()) &&
             RegistryUtils::SetRegistryValue(hive, key.c_str(), valueName.c_str(), type, data, p.size);
    });
  });
}

REM_EXPORT RemStatus RemRegistryValueDelete(const RemRegistryValueDeleteParams* params) {
  return RunExport("RemRegistryValueDelete", params, [](const RemRegistryValueDeleteParams& p) -> std::int32_t {
    if (!Present(p.keyPath)) return kInvalidArgument;
    const std::string valueName = Narrow(p.valueName);
    return OnEveryLocation(p.keyPath, [&](HKEY hive, const std::string& key) {
      // Where the key is missing, its value is missing too, and that location counts as done.
      return !RegistryUtils::RegistryKeyExists(hive, key.c_str()) ||
             RegistryUtils::DeleteRegistryValue(hive, key.c_str(), valueName.c_str());
    });
  });
}

// Gives the number of locations a change to this key would reach, and so the upper bound for
// RemRegistryGetUserKey's index: a count of 3 allows 0, 1 and 2.
REM_EXPORT RemStatus RemRegistryGetUserKeyCount(const RemRegistryGetUserKeyCountParams* params) {
  return RunExport("RemRegistryGetUserKeyCount", params, [](const RemRegistryGetUserKeyCountParams& p) -> std::int32_t {
    if (!Present(p.keyPath) || p.outCount == nullptr) return kInvalidArgument;
    KeyPath path;
    if (!ParseKeyPath(p.keyPath, path)) return kFailed;
    *p.outCount = static_cast<std::uint32_t>(Locations(path).size());
    return kOk;
  });
}

// Returns one location as text, the hive's short name, a backslash and the key. Each call works
// out the locations afresh, so an index fits an earlier count only while the set of locations
// stays the same.
REM_EXPORT RemStatus RemRegistryGetUserKey(const RemRegistryGetUserKeyParams* params) {
  return RunExport("RemRegistryGetUserKey", params, [](const RemRegistryGetUserKeyParams& p) -> std::int32_t {
    if (!Present(p.keyPath) || p.size == nullptr) return kInvalidArgument;
    KeyPath path;
    if (!ParseKeyPath(p.keyPath, path)) return kFailed;
    const std::map<std::string, HKEY> locations = Locations(path);
    // An index past the end is an invalid argument here, unlike the enumerating exports, which
    // answer kNoMoreItems. The test also keeps the advance below within the map.
    if (p.index >= locations.size()) return kInvalidArgument;
    auto at = locations.begin();
    std::advance(at, p.index);
    const char* hive = RegistryUtils::GetHiveAbbrevName(at->second);
    return CopyText(Wide(std::string(hive != nullptr ? hive : "") + "\\" + at->first), p.buffer, p.size);
  });
}
