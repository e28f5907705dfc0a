// Registry commands: the key walk, the value walk and the deletion of keys and values. The
// machine's registry and the overlay's keys and values are seen as one registry; what only
// the overlay holds is reported hidden.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Engine.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace qdre {
namespace {

constexpr int kMaxKeyDepth = 128;
constexpr DWORD kNameChars = 16384;

bool ToHive(std::uint32_t value, HKEY& hive) {
  if (value < 0x80000000u || value > 0x80000005u || value == 0x80000004u) return false;
  hive = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(value));
  return true;
}

std::string TrimKey(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

std::string JoinKey(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "\\" + std::string(name);
}

// Whether key is parent itself or lies below it.
bool AtOrBelow(std::string_view parent, std::string_view key) {
  if (parent.empty()) return true;
  if (key.size() < parent.size() || !platform::EqualsNoCase(key.substr(0, parent.size()), parent)) return false;
  return key.size() == parent.size() || key[parent.size()] == '\\';
}

std::string Location(std::uint32_t hive, const std::string& path) {
  const char* name = HiveShortName(hive);
  return JoinKey(name != nullptr ? name : "?", path);
}

bool OrdinaryKeyExists(HKEY hive, const std::string& path) {
  platform::UniqueKey key;
  return platform::RegOpenKeyEx(hive, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

bool OverlayKeyExists(const Overlay& overlay, std::uint32_t hive, const std::string& path) {
  for (const OverlayKey& key : overlay.keys) {
    if (key.hive == hive && AtOrBelow(path, key.path)) return true;
  }
  for (const OverlayValue& value : overlay.values) {
    if (value.hive == hive && AtOrBelow(path, value.keyPath)) return true;
  }
  return false;
}

struct RegValue {
  std::string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  bool hidden = false;
};

std::vector<RegValue> ListValues(const Overlay& overlay, std::uint32_t hiveValue, HKEY hive, const std::string& path) {
  std::vector<RegValue> values;
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(hive, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    DWORD maxData = 0;
    if (platform::RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, nullptr, &maxData) != ERROR_SUCCESS)
      return values;
    std::vector<BYTE> buffer(std::size_t{maxData} + 2);
    for (DWORD index = 0;; ++index) {
      RegValue value;
      DWORD type = REG_NONE;
      DWORD size = static_cast<DWORD>(buffer.size());
      const LONG rc = platform::RegEnumValue(key.get(), index, value.name, kNameChars, &type, buffer.data(), &size);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;  // changed under the walk: the next one still counts
      value.type = type;
      value.data.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(size, buffer.size()));
      values.push_back(std::move(value));
    }
  }
  for (const OverlayValue& hidden : overlay.values) {
    if (hidden.hive != hiveValue || !platform::EqualsNoCase(hidden.keyPath, path)) continue;
    RegValue value{hidden.name, hidden.type, hidden.data, true};
    const auto same = std::find_if(values.begin(), values.end(),
                                   [&](const RegValue& v) { return platform::EqualsNoCase(v.name, hidden.name); });
    // A hidden value of a name the key already has stands in its place.
    if (same != values.end()) {
      *same = std::move(value);
    } else {
      values.push_back(std::move(value));
    }
  }
  return values;
}

struct SubKey {
  std::string name;
  bool hidden = false;
};

std::vector<SubKey> ListSubKeys(const Overlay& overlay, std::uint32_t hiveValue, HKEY hive, const std::string& path) {
  std::vector<SubKey> keys;
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(hive, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    std::string name;
    for (DWORD index = 0; platform::RegEnumKeyEx(key.get(), index, name, kNameChars) == ERROR_SUCCESS; ++index)
      keys.push_back(SubKey{name, false});
  }
  const auto addHidden = [&](std::uint32_t overlayHive, const std::string& below) {
    if (overlayHive != hiveValue || !AtOrBelow(path, below) || below.size() == path.size()) return;
    const std::size_t start = path.empty() ? 0 : path.size() + 1;
    const std::size_t end = below.find('\\', start);
    const std::string name = below.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty()) return;
    const bool known =
        std::any_of(keys.begin(), keys.end(), [&](const SubKey& k) { return platform::EqualsNoCase(k.name, name); });
    if (!known) keys.push_back(SubKey{name, true});
  };
  for (const OverlayKey& hidden : overlay.keys) addHidden(hidden.hive, hidden.path);
  for (const OverlayValue& hidden : overlay.values) addHidden(hidden.hive, hidden.keyPath);
  std::sort(keys.begin(), keys.end(),
            [](const SubKey& a, const SubKey& b) { return platform::CompareNoCase(a.name, b.name) < 0; });
  return keys;
}

enum class Flow { kContinue, kStopped, kDone };

Flow Answer(std::int32_t answer) {
  if (answer == QDRE_WALK_STOP) return Flow::kStopped;
  if (answer == QDRE_REG_WALK_FOUND) return Flow::kDone;
  return Flow::kContinue;
}

Flow ReportValue(QDREWalkCallback callback, void* context, std::uint32_t hive, const std::u16string& keyPath,
                 const RegValue& value) {
  const std::u16string name = platform::Utf8ToUtf16(value.name);
  RootkitRegistryItem item{};
  item.hidden = value.hidden ? 1 : 0;
  item.hive = hive;
  item.keyPath = keyPath.c_str();
  item.subKeyPath = keyPath.c_str();
  item.valueName = name.c_str();
  item.valueType = value.type;
  item.data = value.data.empty() ? nullptr : value.data.data();
  item.dataSize = static_cast<std::uint32_t>(value.data.size());
  return Answer(callback(QDRE_ITEM_VALUE, &item, context));
}

struct RegistryWalkState {
  std::uint32_t hiveValue;
  HKEY hive;
  QDREWalkCallback keyCallback;
  QDREWalkCallback valueCallback;
  void* context;
  bool recursive;
};

Flow WalkKey(const RegistryWalkState& state, const std::string& path, int depth) {
  // Read afresh for each key: a callback may have deleted what the walk is about to visit.
  Overlay overlay;
  LoadOverlay(overlay);
  const std::u16string widePath = platform::Utf8ToUtf16(path);
  for (const RegValue& value : ListValues(overlay, state.hiveValue, state.hive, path)) {
    const Flow flow = ReportValue(state.valueCallback, state.context, state.hiveValue, widePath, value);
    if (flow != Flow::kContinue) return flow;
  }
  if (!state.recursive) return Flow::kContinue;
  for (const SubKey& sub : ListSubKeys(overlay, state.hiveValue, state.hive, path)) {
    const std::string child = JoinKey(path, sub.name);
    const std::u16string wideChild = platform::Utf8ToUtf16(child);
    RootkitRegistryItem item{};
    item.hidden = sub.hidden ? 1 : 0;
    item.hive = state.hiveValue;
    item.keyPath = wideChild.c_str();
    item.subKeyPath = wideChild.c_str();
    Flow flow = Answer(state.keyCallback(QDRE_ITEM_KEY, &item, state.context));
    if (flow != Flow::kContinue) return flow;
    if (depth + 1 >= kMaxKeyDepth) {
      Log(kLevelDebug, "QDRE: key " + child + " lies too deep to be walked");
      continue;
    }
    flow = WalkKey(state, child, depth + 1);
    if (flow != Flow::kContinue) return flow;
  }
  return Flow::kContinue;
}

// The hive and key of a record; key may be empty only when allowed.
bool ReadLocation(std::uint32_t hiveValue, const QDREWChar* keyText, HKEY& hive, std::string& path) {
  if (!ToHive(hiveValue, hive)) return false;
  if (keyText == nullptr) {
    path.clear();
    return true;
  }
  if (!ReadWide(keyText, path)) return false;
  path = TrimKey(path);
  return true;
}

}  // namespace

std::int32_t RegistryWalk(void* in) {
  const auto* request = static_cast<const RootkitRegistryWalkRequest*>(in);
  HKEY hive = nullptr;
  std::string path;
  if (request == nullptr || !ReadLocation(request->hive, request->keyPath, hive, path))
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  if (!path.empty() && !OrdinaryKeyExists(hive, path) && !OverlayKeyExists(overlay, request->hive, path))
    return Fail(ERROR_NOT_FOUND);
  RegistryWalkState state{request->hive,    hive, request->firstCallback, request->secondCallback,
                          request->context, false};
  if (state.keyCallback != nullptr && state.valueCallback != nullptr) {
    state.recursive = true;
  } else if (state.keyCallback != nullptr) {
    state.valueCallback = state.keyCallback;  // one callback: the values of the key itself
  } else if (state.valueCallback == nullptr) {
    return QDRE_STATUS_SUCCESS;
  }
  return WalkKey(state, path, 0) == Flow::kStopped ? QDRE_STATUS_STOPPED : QDRE_STATUS_SUCCESS;
}

std::int32_t ValueWalk(void* in, void* out) {
  const auto* record = static_cast<const RootkitRegistryRecord*>(in);
  HKEY hive = nullptr;
  std::string path;
  std::string name;
  const auto finish = [out](std::int32_t status, DWORD error) {
    PutWord(out, static_cast<std::uint32_t>(status));
    return error == ERROR_SUCCESS ? status : Fail(error, status);
  };
  if (record == nullptr || record->callback == nullptr || !ReadLocation(record->hive, record->keyPath, hive, path) ||
      (record->valueName != nullptr && !ReadWide(record->valueName, name))) {
    return finish(QDRE_STATUS_BAD_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  Overlay overlay;
  if (!LoadOverlay(overlay)) return finish(QDRE_STATUS_FAILED, ERROR_INVALID_DATA);
  if (!path.empty() && !OrdinaryKeyExists(hive, path) && !OverlayKeyExists(overlay, record->hive, path))
    return finish(QDRE_STATUS_FAILED, ERROR_NOT_FOUND);
  const std::u16string widePath = platform::Utf8ToUtf16(path);
  bool matched = false;
  for (const RegValue& value : ListValues(overlay, record->hive, hive, path)) {
    if (record->valueName != nullptr && !platform::EqualsNoCase(value.name, name)) continue;
    matched = true;
    const Flow flow = ReportValue(record->callback, record->context, record->hive, widePath, value);
    if (flow == Flow::kStopped) return finish(QDRE_STATUS_STOPPED, ERROR_SUCCESS);
    if (flow == Flow::kDone) break;
  }
  if (!matched && record->valueName != nullptr) return finish(QDRE_STATUS_FAILED, ERROR_FILE_NOT_FOUND);
  return finish(QDRE_STATUS_SUCCESS, ERROR_SUCCESS);
}

std::int32_t DeleteKey(void* in, void* out) {
  const auto* record = static_cast<const RootkitRegistryRecord*>(in);
  HKEY hive = nullptr;
  std::string path;
  if (record == nullptr || record->keyPath == nullptr || !ReadLocation(record->hive, record->keyPath, hive, path)) {
    PutWord(out, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  }
  DWORD error = ERROR_SUCCESS;
  if (path.empty()) {
    error = ERROR_ACCESS_DENIED;  // a hive's root is never deleted
  } else {
    OverlayChange change;
    Overlay overlay;
    if (!LoadOverlay(overlay)) {
      error = ERROR_INVALID_DATA;
    } else {
      const std::size_t before = overlay.keys.size() + overlay.values.size();
      std::erase_if(overlay.keys,
                    [&](const OverlayKey& k) { return k.hive == record->hive && AtOrBelow(path, k.path); });
      std::erase_if(overlay.values,
                    [&](const OverlayValue& v) { return v.hive == record->hive && AtOrBelow(path, v.keyPath); });
      const bool hidden = overlay.keys.size() + overlay.values.size() != before;
      const bool ordinary = OrdinaryKeyExists(hive, path);
      if (!hidden && !ordinary) {
        error = ERROR_FILE_NOT_FOUND;
      } else {
        if (hidden && !StoreOverlay(overlay)) error = platform::GetLastError();
        if (ordinary && error == ERROR_SUCCESS) {
          const LONG rc = platform::RegDeleteTree(hive, path);
          if (rc != ERROR_SUCCESS) error = static_cast<DWORD>(rc);
        }
      }
    }
  }
  LogAction("delete key " + Location(record->hive, path), error);
  PutWord(out, error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

std::int32_t DeleteValue(void* in, void* out) {
  const auto* record = static_cast<const RootkitRegistryRecord*>(in);
  HKEY hive = nullptr;
  std::string path;
  std::string name;
  if (record == nullptr || record->keyPath == nullptr || !ReadLocation(record->hive, record->keyPath, hive, path) ||
      !ReadWide(record->valueName, name)) {
    PutWord(out, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  }
  DWORD error = ERROR_SUCCESS;
  {
    OverlayChange change;
    Overlay overlay;
    if (!LoadOverlay(overlay)) {
      error = ERROR_INVALID_DATA;
    } else if (const auto found = std::find_if(overlay.values.begin(), overlay.values.end(),
                                               [&](const OverlayValue& v) {
                                                 return v.hive == record->hive &&
                                                        platform::EqualsNoCase(v.keyPath, path) &&
                                                        platform::EqualsNoCase(v.name, name);
                                               });
               found != overlay.values.end()) {
      overlay.values.erase(found);
      if (!StoreOverlay(overlay)) error = platform::GetLastError();
    } else {
      platform::UniqueKey key;
      LONG rc = platform::RegOpenKeyEx(hive, path, 0, KEY_SET_VALUE, key.put());
      if (rc == ERROR_SUCCESS) {
        rc = platform::RegDeleteValue(key.get(), name);
      }
      error = static_cast<DWORD>(rc);
    }
  }
  LogAction("delete value " + JoinKey(Location(record->hive, path), name), error);
  PutWord(out, error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

}  // namespace qdre
