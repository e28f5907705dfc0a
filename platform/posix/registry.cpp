#include "platform/registry.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/posix/registry_store.h"
#include "platform/text.h"

// An open key: the store it lives in, its row and the access it was opened with.
struct HKEY__ {
  std::shared_ptr<platform::RegistryStore> store;
  platform::KeyId id;
  REGSAM access;
};

namespace platform {

namespace {

// The user whose hive HKEY_CURRENT_USER shows.
constexpr std::string_view kCurrentUserSid = "S-1-5-21-3623811015-3361044348-30300820-1013";

std::mutex gHandlesMutex;
std::unordered_set<HKEY> gHandles;

bool IsPredefined(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  return value >= 0x80000000u && value <= 0x80000006u;
}

LONG Walk(RegistryStore& store, KeyId from, std::string_view path, bool create, KeyId& id, bool* created);

// The row and access that a handle stands for; predefined roots open on demand.
LONG Resolve(HKEY key, std::shared_ptr<RegistryStore>& store, KeyId& id, REGSAM& access) {
  if (IsPredefined(key)) {
    store = RegistryStore::Current();
    if (store == nullptr) return static_cast<LONG>(GetLastError());
    access = KEY_ALL_ACCESS;
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    switch (value) {
      case 0x80000002u: id = kMachineHive; return ERROR_SUCCESS;
      case 0x80000003u: id = kUsersHive; return ERROR_SUCCESS;
      case 0x80000001u: return Walk(*store, kUsersHive, kCurrentUserSid, true, id, nullptr);
      case 0x80000000u: return Walk(*store, kMachineHive, "SOFTWARE\\Classes", true, id, nullptr);
      case 0x80000005u:
        return Walk(*store, kMachineHive, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current", true, id, nullptr);
      default: return ERROR_INVALID_HANDLE;
    }
  }
  std::lock_guard lock(gHandlesMutex);
  if (key == nullptr || gHandles.count(key) == 0) return ERROR_INVALID_HANDLE;
  store = key->store;
  id = key->id;
  access = key->access;
  return ERROR_SUCCESS;
}

// "CurrentControlSet" directly under HKEY_LOCAL_MACHINE\SYSTEM is ControlSet001.
std::string_view Alias(RegistryStore& store, KeyId parent, std::string_view name) {
  if (!EqualsNoCase(name, "CurrentControlSet")) return name;
  KeyId grandParent = 0;
  std::string folded;
  if (store.GetParent(parent, grandParent, folded) == ERROR_SUCCESS && grandParent == kMachineHive && folded == "SYSTEM") {
    return "ControlSet001";
  }
  return name;
}

LONG Walk(RegistryStore& store, KeyId from, std::string_view path, bool create, KeyId& id, bool* created) {
  id = from;
  if (created) *created = false;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('\\', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    const std::string_view name = Alias(store, id, part);
    KeyId next = 0;
    LONG error;
    if (create) {
      bool made = false;
      error = store.CreateKey(id, name, next, made);
      if (created && made) *created = true;
    } else {
      error = store.FindKey(id, name, next);
    }
    if (error != ERROR_SUCCESS) return error;
    id = next;
  }
  return create ? ERROR_SUCCESS : store.KeyExists(id);
}

HKEY NewHandle(std::shared_ptr<RegistryStore> store, KeyId id, REGSAM access) {
  HKEY handle = new HKEY__{std::move(store), id, access};
  std::lock_guard lock(gHandlesMutex);
  gHandles.insert(handle);
  return handle;
}

}  // namespace

LONG RegOpenKeyEx(HKEY root, std::string_view subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::shared_ptr<RegistryStore> store;
  KeyId from = 0;
  REGSAM ignored = 0;
  if (LONG error = Resolve(root, store, from, ignored); error != ERROR_SUCCESS) return error;
  KeyId id = 0;
  if (LONG error = Walk(*store, from, subKey, false, id, nullptr); error != ERROR_SUCCESS) {
    return error == ERROR_KEY_DELETED && !subKey.empty() ? ERROR_FILE_NOT_FOUND : error;
  }
  *result = NewHandle(std::move(store), id, access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::shared_ptr<RegistryStore> store;
  KeyId from = 0;
  REGSAM rootAccess = 0;
  if (LONG error = Resolve(root, store, from, rootAccess); error != ERROR_SUCCESS) return error;
  if ((rootAccess & KEY_CREATE_SUB_KEY) == 0 && !subKey.empty()) return ERROR_ACCESS_DENIED;
  KeyId id = 0;
  bool created = false;
  if (LONG error = Walk(*store, from, subKey, true, id, &created); error != ERROR_SUCCESS) return error;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(store), id, access);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  {
    std::lock_guard lock(gHandlesMutex);
    if (key == nullptr || gHandles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, std::string_view valueName, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  KeyId id = 0;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, id, access); error != ERROR_SUCCESS) return error;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  DWORD storedType = REG_NONE;
  std::vector<BYTE> bytes;
  if (LONG error = store->GetValue(id, valueName, storedType, bytes); error != ERROR_SUCCESS) {
    return error == ERROR_FILE_NOT_FOUND && store->KeyExists(id) != ERROR_SUCCESS ? ERROR_KEY_DELETED : error;
  }
  if (type) *type = storedType;
  if (size == nullptr) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, bytes.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, std::string_view valueName, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size > 0) return ERROR_NOACCESS;
  std::shared_ptr<RegistryStore> store;
  KeyId id = 0;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, id, access); error != ERROR_SUCCESS) return error;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  return store->SetValue(id, valueName, type, data, size);
}

LONG RegDeleteValue(HKEY key, std::string_view valueName) {
  std::shared_ptr<RegistryStore> store;
  KeyId id = 0;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, id, access); error != ERROR_SUCCESS) return error;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  return store->DeleteValue(id, valueName);
}

LONG RegDeleteKey(HKEY key, std::string_view subKey) {
  std::shared_ptr<RegistryStore> store;
  KeyId id = 0;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, id, access); error != ERROR_SUCCESS) return error;
  const std::size_t slash = subKey.rfind('\\');
  KeyId parent = id;
  std::string_view name = subKey;
  if (slash != std::string_view::npos) {
    if (LONG error = Walk(*store, id, subKey.substr(0, slash), false, parent, nullptr); error != ERROR_SUCCESS) return error;
    name = subKey.substr(slash + 1);
  }
  if (name.empty()) return ERROR_ACCESS_DENIED;
  return store->DeleteKey(parent, Alias(*store, parent, name));
}

}  // namespace platform
