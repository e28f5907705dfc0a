/*
 * Serves the registry calls from a RegistryStore, so that keys are rows in a store and an open key
 * is an HKEY__ object listed in gHandles. A call first turns its key into a store, a KeySides pair
 * and an access mask through Resolve, then tests the access bits it needs and works on one or both
 * sides. Under HKEY_CLASSES_ROOT the user's classes lie over the machine's, so reads look at the
 * front side first and listings join the two. The standard keys are put in place the first time a
 * store is used through a predefined root. Creating a key or setting a value asks the registry
 * monitor before the store is touched.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/profile.h"
#include "platform/posix/registry_store.h"
#include "platform/posix/shell_folder_keys.h"
#include "platform/registry_monitor.h"
#include "platform/text.h"

namespace platform {
namespace {

// One side of a key. HKEY_CLASSES_ROOT keys have two: the user's classes (front)
// over the machine's (back); every other key has only a back side.
struct KeySides {
  // An id of 0 means the key does not exist on that side, and every loop over the sides skips it.
  KeyId front = 0;
  KeyId back = 0;
  // Stays true for a key below HKEY_CLASSES_ROOT even when just one side was found, so that
  // opening and creating below it still follow the two-sided rules.
  bool merged = false;
};

}  // namespace
}  // namespace platform

// An open key: the store it lives in, its rows and the access it was opened with, and
// its last listings, so enumerating by index does not list the key again at every index.
struct HKEY__ {
  // Shared, so the store outlives a change of the current store for as long as a key in it is
  // open.
  std::shared_ptr<platform::RegistryStore> store;
  platform::KeySides sides;
  // Kept as the caller asked for it; the calls that use the key test its bits later.
  REGSAM access;
  // The store version at which subKeys was listed. 0 stands for not listed yet, which relies on
  // Version() not returning 0.
  std::uint64_t subKeysVersion = 0;
  std::vector<std::string> subKeys;
  std::uint64_t valuesVersion = 0;
  std::vector<platform::RegistryValue> values;
};

namespace platform {

namespace {

constexpr std::string_view kMachineClasses = "SOFTWARE\\Classes";

// Guards gHandles and also the cached listings inside each HKEY__, which threads sharing a handle
// would otherwise rebuild at the same time.
std::mutex gHandlesMutex;
// The handles now open. A handle is looked up here before it is dereferenced, so a closed or
// made-up value gives ERROR_INVALID_HANDLE instead of a read through a bad pointer.
std::unordered_set<HKEY> gHandles;

bool IsPredefined(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  // Covers 0x80000000 to 0x80000006, which are constants and not pointers, so they must be
  // recognised before anything dereferences the key.
  return value >= 0x80000000u && value <= 0x80000006u;
}

// "CurrentControlSet" directly under HKEY_LOCAL_MACHINE\SYSTEM is ControlSet001.
std::string_view Alias(RegistryStore& store, KeyId parent, std::string_view name) {
  // Nearly every name leaves here, which spares the parent lookup for all but this one name.
  if (!EqualsNoCase(name, "CurrentControlSet")) return name;
  KeyId grandParent = 0;
  std::string folded;
  // The parent must be the key SYSTEM and sit right below the machine hive; the same name anywhere
  // else is an ordinary key.
  if (store.GetParent(parent, grandParent, folded) == ERROR_SUCCESS && grandParent == kMachineHive &&
      folded == "SYSTEM") {
    return "ControlSet001";
  }
  return name;
}

// The error a test set for opening this key, or ERROR_SUCCESS. Walk asks at every level when it
// opens, so a fault on a key also blocks the path to the keys below it.
LONG CheckOpenFault(RegistryStore& store, KeyId id) {
  RegistryFault fault;
  return store.FindFault(id, fault) && fault.openError != 0 ? static_cast<LONG>(fault.openError) : ERROR_SUCCESS;
}

// Where a walk below a key got to: its error, the last key it reached, and whether it
// made a level.
struct WalkedKey {
  LONG error = ERROR_SUCCESS;
  KeyId id = 0;
  bool created = false;
};

// Follows path below from; with create, makes every missing level.
WalkedKey Walk(RegistryStore& store, KeyId from, std::string_view path, bool create) {
  // Starts at from, so an empty path reaches the starting key itself.
  WalkedKey walked{.id = from};
  KeyId& id = walked.id;
  std::size_t i = 0;
  while (i < path.size()) {
    // Without a further backslash find gives npos, and min turns that into the end of the path.
    // For A\\B, with two backslashes, the parts are "A", an empty one and "B"; i then becomes 5,
    // past the size of 4, and the loop ends.
    const std::size_t end = std::min(path.find('\\', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    // Leading, doubled and trailing backslashes make empty parts, which name no level.
    if (part.empty()) continue;
    // Aliased at each level, because the answer depends on the parent reached so far.
    const std::string_view name = Alias(store, id, part);
    KeyId next = 0;
    LONG error;
    if (create) {
      bool made = false;
      error = store.CreateKey(id, name, next, made);
      // Set by any level that was made, and not reset by a later one that existed.
      if (made) walked.created = true;
    } else {
      error = store.FindKey(id, name, next);
      if (error == ERROR_SUCCESS) error = CheckOpenFault(store, next);
    }
    if (error != ERROR_SUCCESS) {
      // walked.id still holds the last level that was reached, not the key asked for, so callers
      // must look at the error before they use the id.
      walked.error = error;
      return walked;
    }
    id = next;
  }
  // An empty path looks nothing up in the loop, so this is what notices that the starting key has
  // been deleted.
  if (!create) walked.error = store.KeyExists(id);
  return walked;
}

// The key a walk reached goes to side; the walk's error.
LONG WalkInto(KeyId& side, const WalkedKey& walked) {
  side = walked.id;
  return walked.error;
}

// Runs for each new store and can meet keys that are already there, since creating an existing
// level just steps into it. The current user may therefore appear twice in the list without harm.
void SeedStandardKeys(RegistryStore& store) {
  // Every profile of the machine is loaded, each with its classes hive.
  std::vector<std::string> users = {".DEFAULT", "S-1-5-18", CurrentUserSid()};
  const std::shared_ptr<const MachineProfile> profile = CurrentProfile();
  if (profile) {
    for (const UserProfile& user : profile->users) {
      if (!user.sid.empty()) users.push_back(user.sid);
    }
  }
  for (const std::string& user : users) {
    Walk(store, kUsersHive, user, true);
    // Only SIDs that start with S-1-5-21- get a classes hive, which leaves out .DEFAULT and
    // S-1-5-18.
    if (user.rfind("S-1-5-21-", 0) == 0) Walk(store, kUsersHive, user + "_Classes", true);
  }
  Walk(store, kMachineHive, kMachineClasses, true);
  Walk(store, kMachineHive, "SYSTEM\\ControlSet001", true);
  // The shell folders the profile describes, where the registry has none yet.
  if (profile) SeedShellFolderKeys(store, *profile);
}

// The current store with its standard keys in place, or null when it cannot be opened. The lock is
// held while seeding, so a second thread waits until the keys exist. The mutex is not recursive:
// seeding must work on the store directly, because a call with a predefined root would come back
// here.
std::shared_ptr<RegistryStore> SeededStore() {
  static std::mutex mutex;
  // Weak, so that remembering which store was seeded does not keep it open. Another store, or a
  // new one after the old one is gone, does not match and is seeded in turn.
  static std::weak_ptr<RegistryStore> seeded;
  std::shared_ptr<RegistryStore> store = RegistryStore::Current();
  if (store == nullptr) return nullptr;
  std::lock_guard lock(mutex);
  if (seeded.lock() != store) {
    RegistryStore::ReadBatch batch(*store);
    SeedStandardKeys(*store);
    seeded = store;
  }
  return store;
}

// The sides and access that a handle stands for; predefined roots open on demand.
LONG Resolve(HKEY key, std::shared_ptr<RegistryStore>& store, KeySides& sides, REGSAM& access) {
  if (IsPredefined(key)) {
    store = SeededStore();
    // The last error is taken as the reason the store did not open, so nothing that might change
    // it may come between.
    if (store == nullptr) return static_cast<LONG>(GetLastError());
    access = KEY_ALL_ACCESS;
    sides = KeySides{};
    switch (reinterpret_cast<std::uintptr_t>(key)) {
      case 0x80000002u: sides.back = kMachineHive; return ERROR_SUCCESS;
      case 0x80000003u: sides.back = kUsersHive; return ERROR_SUCCESS;
      // Walks with create, so the current user's root is there even if its key was removed after
      // seeding.
      case 0x80000001u: return WalkInto(sides.back, Walk(*store, kUsersHive, CurrentUserSid(), true));
      case 0x80000000u:
        sides.merged = true;
        if (LONG error = WalkInto(sides.front, Walk(*store, kUsersHive, CurrentUserSid() + "_Classes", true)))
          return error;
        return WalkInto(sides.back, Walk(*store, kMachineHive, kMachineClasses, true));
      case 0x80000005u:
        // Walk turns CurrentControlSet into ControlSet001 here, so this root shares its keys with
        // the same path opened below HKEY_LOCAL_MACHINE.
        return WalkInto(sides.back,
                        Walk(*store, kMachineHive, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current", true));
      // 0x80000004 and 0x80000006 count as predefined but have no keys behind them.
      default: return ERROR_INVALID_HANDLE;
    }
  }
  std::lock_guard lock(gHandlesMutex);
  if (key == nullptr || gHandles.count(key) == 0) return ERROR_INVALID_HANDLE;
  // Copied out under the lock, so the caller keeps its store even when another thread closes the
  // key during the call.
  store = key->store;
  sides = key->sides;
  access = key->access;
  return ERROR_SUCCESS;
}

// Opens path below both sides; a merged key exists when either side does.
LONG OpenSides(RegistryStore& store, const KeySides& from, std::string_view path, KeySides& result) {
  result = KeySides{};
  result.merged = from.merged;
  LONG backError = ERROR_FILE_NOT_FOUND;
  if (from.back != 0) backError = WalkInto(result.back, Walk(store, from.back, path, false));
  // A failed walk leaves the last level it reached in the side. Without this reset the handle
  // would stand for a parent of the key that was asked for.
  if (backError != ERROR_SUCCESS) result.back = 0;
  if (!from.merged) return backError;
  LONG frontError = ERROR_FILE_NOT_FOUND;
  if (from.front != 0) frontError = WalkInto(result.front, Walk(store, from.front, path, false));
  if (frontError != ERROR_SUCCESS) result.front = 0;
  if (result.front != 0 || result.back != 0) return ERROR_SUCCESS;
  // Neither side opened. The more telling error wins: if the user's side says access denied and
  // the machine's not found, the caller gets access denied; if the user's side is merely not
  // found, the machine's error is returned.
  return frontError != ERROR_FILE_NOT_FOUND ? frontError : backError;
}

// Where writes go: the user's classes when the key exists there, else the machine's.
KeyId WriteSide(const KeySides& sides) { return sides.front != 0 ? sides.front : sides.back; }

HKEY NewHandle(std::shared_ptr<RegistryStore> store, const KeySides& sides, REGSAM access) {
  HKEY handle = new HKEY__{std::move(store), sides, access, 0, {}, 0, {}};
  std::lock_guard lock(gHandlesMutex);
  gHandles.insert(handle);
  return handle;
}

// Joins the subkeys of both sides without regard to case. A name on both appears once, in the
// machine's spelling: with "txtfile" in back and "TXTFILE" and "abc" in front, the result is
// "abc", "txtfile". The final sort gives the joined list one order, so an index means the same
// entry from call to call while the keys do not change.
LONG ListSubKeys(RegistryStore& store, const KeySides& sides, std::vector<std::string>& names) {
  names.clear();
  if (sides.back != 0) {
    if (LONG error = store.ListSubKeys(sides.back, names); error != ERROR_SUCCESS) return error;
  }
  if (sides.front == 0) return ERROR_SUCCESS;
  std::vector<std::string> front;
  if (LONG error = store.ListSubKeys(sides.front, front); error != ERROR_SUCCESS) return error;
  for (std::string& name : front) {
    const bool known =
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsNoCase(n, name); });
    if (!known) names.push_back(std::move(name));
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  return ERROR_SUCCESS;
}

// Starts with the user's side, the reverse of ListSubKeys, because here the entry that is kept
// also decides the data. This matches RegQueryValueEx, which looks in front first. The list is not
// sorted: the user's values come before those found only on the machine's side.
LONG ListValues(RegistryStore& store, const KeySides& sides, std::vector<RegistryValue>& values) {
  values.clear();
  if (sides.front != 0) {
    if (LONG error = store.ListValues(sides.front, values); error != ERROR_SUCCESS) return error;
  }
  if (sides.back == 0) return ERROR_SUCCESS;
  std::vector<RegistryValue> back;
  if (LONG error = store.ListValues(sides.back, back); error != ERROR_SUCCESS) return error;
  for (RegistryValue& value : back) {
    const bool shadowed = std::any_of(values.begin(), values.end(),
                                      [&](const RegistryValue& v) { return EqualsNoCase(v.name, value.name); });
    if (!shadowed) values.push_back(std::move(value));
  }
  return ERROR_SUCCESS;
}

// A fault a test set on either side of the key, for enumeration at index.
LONG EnumFault(RegistryStore& store, const KeySides& sides, DWORD index) {
  for (KeyId id : {sides.front, sides.back}) {
    RegistryFault fault;
    // With enumAfter at 2, indexes 0 and 1 still succeed and 2 onwards fail.
    if (id != 0 && store.FindFault(id, fault) && fault.enumError != 0 && index >= fault.enumAfter) {
      return static_cast<LONG>(fault.enumError);
    }
  }
  return ERROR_SUCCESS;
}

// A merged key lives as long as either side does. This lets callers tell a missing entry from a
// key deleted while its handle was open.
LONG CheckAlive(RegistryStore& store, const KeySides& sides) {
  for (KeyId id : {sides.front, sides.back}) {
    if (id != 0 && store.KeyExists(id) == ERROR_SUCCESS) return ERROR_SUCCESS;
  }
  return ERROR_KEY_DELETED;
}

// An entry of a listing: the error, or the entry (none past the end).
template <typename Entry>
struct ListedAt {
  LONG error = ERROR_SUCCESS;
  std::optional<Entry> entry{};
};

// One entry of an open key's listing, from its cache while the store has not changed
// (so enumerating by index does not list the key again at every index). Predefined
// roots have no handle object and are listed afresh.
ListedAt<std::string> CachedSubKey(HKEY key, RegistryStore& store, const KeySides& sides, DWORD index) {
  std::vector<std::string> fresh;
  const std::vector<std::string>* names = &fresh;
  // Declared out here so that it stays locked until the return value has been copied; names may
  // point into the handle's own list.
  std::unique_lock<std::mutex> lock;
  if (IsPredefined(key)) {
    if (LONG error = ListSubKeys(store, sides, fresh); error != ERROR_SUCCESS) return {error};
  } else {
    // Read before listing. If the store changes in between, the list carries the older version and
    // is made again next time; read afterwards, an outdated list could pass for current.
    const std::uint64_t version = store.Version();
    lock = std::unique_lock(gHandlesMutex);
    if (key->subKeysVersion != version) {
      // On failure the version stays as it was, so the next call tries the listing again.
      if (LONG error = ListSubKeys(store, sides, key->subKeys); error != ERROR_SUCCESS) return {error};
      key->subKeysVersion = version;
    }
    names = &key->subKeys;
  }
  if (index >= names->size()) return {};
  return {ERROR_SUCCESS, (*names)[index]};
}

// Works as CachedSubKey does, with a version of its own, since a handle's keys and values are
// listed at different times.
ListedAt<RegistryValue> CachedValue(HKEY key, RegistryStore& store, const KeySides& sides, DWORD index) {
  std::vector<RegistryValue> fresh;
  const std::vector<RegistryValue>* values = &fresh;
  std::unique_lock<std::mutex> lock;
  if (IsPredefined(key)) {
    if (LONG error = ListValues(store, sides, fresh); error != ERROR_SUCCESS) return {error};
  } else {
    const std::uint64_t version = store.Version();
    lock = std::unique_lock(gHandlesMutex);
    if (key->valuesVersion != version) {
      if (LONG error = ListValues(store, sides, key->values); error != ERROR_SUCCESS) return {error};
      key->valuesVersion = version;
    }
    values = &key->values;
  }
  if (index >= values->size()) return {};
  return {ERROR_SUCCESS, (*values)[index]};
}

// Asks the machine's registry monitor about a change below a stored key, named in the
// kernel's form ("\REGISTRY\MACHINE\...").
LONG AskMonitor(RegistryStore& store, KeyId id, RegistryChange change, std::string_view subKey) {
  std::string path;
  if (LONG error = store.KeyPath(id, path); error != ERROR_SUCCESS) return error;
  for (const auto& [hive, kernel] :
       {std::pair<std::string_view, std::string_view>{"HKEY_LOCAL_MACHINE", "\\REGISTRY\\MACHINE"},
        {"HKEY_USERS", "\\REGISTRY\\USER"}}) {
    // HKEY_USERS\S-1-5-18 becomes \REGISTRY\USER\S-1-5-18. The new path starts with a backslash,
    // so the second pair cannot match what the first replaced.
    if (path.compare(0, hive.size(), hive) == 0) path = std::string(kernel) + path.substr(hive.size());
  }
  for (std::size_t i = 0; i < subKey.size();) {
    const std::size_t end = std::min(subKey.find('\\', i), subKey.size());
    // Skips empty parts as Walk does, so the monitor sees single backslashes however the caller
    // wrote the path.
    if (end > i) path += "\\" + std::string(subKey.substr(i, end - i));
    i = end + 1;
  }
  change.keyPath = std::move(path);
  return AskRegistryMonitor(change);
}

}  // namespace

std::string CurrentUserSid() {
  const std::shared_ptr<const MachineProfile> profile = CurrentProfile();
  // The list must be known to hold a user before CurrentUser() indexes into it.
  if (profile != nullptr && !profile->users.empty() && !profile->CurrentUser().sid.empty()) {
    return profile->CurrentUser().sid;
  }
  // The same value at each call, so HKEY_CURRENT_USER keeps leading to the same keys without a
  // profile. It has the prefix that also earns it a classes hive when the store is seeded.
  return "S-1-5-21-3623811015-3361044348-30300820-1013";
}

struct RegistryReadBatch::Held {
  explicit Held(std::shared_ptr<RegistryStore> opened) : store(std::move(opened)), batch(*store) {}
  // Must stay declared before batch: members are built in this order and destroyed in reverse, so
  // the batch starts on a live store and ends before the store is released.
  std::shared_ptr<RegistryStore> store;
  RegistryStore::ReadBatch batch;
};

RegistryReadBatch::RegistryReadBatch() {
  // The store the first read would seed and use; none (and no batch) when it cannot open.
  if (std::shared_ptr<RegistryStore> store = SeededStore()) held_ = std::make_unique<Held>(std::move(store));
}

// Defined here because destroying Held needs its full type, which only this source has.
RegistryReadBatch::~RegistryReadBatch() = default;

LONG RegOpenKeyEx(HKEY root, std::string_view subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::shared_ptr<RegistryStore> store;
  KeySides from;
  REGSAM ignored = 0;
  if (LONG error = Resolve(root, store, from, ignored); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  KeySides sides;
  if (LONG error = OpenSides(*store, from, subKey, sides); error != ERROR_SUCCESS) {
    // A deleted starting key is reported as such only when it was itself reopened with an empty
    // path; with a path below it, the key asked for is simply not found.
    return error == ERROR_KEY_DELETED && !subKey.empty() ? ERROR_FILE_NOT_FOUND : error;
  }
  *result = NewHandle(std::move(store), sides, access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::shared_ptr<RegistryStore> store;
  KeySides from;
  REGSAM rootAccess = 0;
  if (LONG error = Resolve(root, store, from, rootAccess); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  // Tested before looking for the key, so a root without this right is refused even when the
  // subkey exists. An empty path makes nothing below the root and needs no right.
  if ((rootAccess & KEY_CREATE_SUB_KEY) == 0 && !subKey.empty()) return ERROR_ACCESS_DENIED;
  KeySides sides;
  if (OpenSides(*store, from, subKey, sides) == ERROR_SUCCESS) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = NewHandle(std::move(store), sides, access);
    return ERROR_SUCCESS;
  }
  sides = KeySides{};
  sides.merged = from.merged;
  // A new key goes to the machine's side unless its parent exists only in the user's classes.
  // Directly below HKEY_CLASSES_ROOT both sides exist, so it lands in SOFTWARE\Classes; below a
  // key found only in front it lands in front.
  KeyId* target = from.merged && from.front != 0 && from.back == 0 ? &sides.front : &sides.back;
  const KeyId base = target == &sides.front ? from.front : (from.back != 0 ? from.back : from.front);
  // Asked before the walk, so a refusal leaves no half-made path behind. Opening an existing key
  // returned earlier and does not ask.
  if (LONG error = AskMonitor(*store, base, RegistryChange{}, subKey); error != ERROR_SUCCESS) return error;
  const WalkedKey made = Walk(*store, base, subKey, true);
  if (LONG error = WalkInto(*target, made); error != ERROR_SUCCESS) return error;
  // Opening can fail for a key that is there, as with a test's open fault; when the walk then made
  // no level, the key counts as opened.
  if (disposition) *disposition = made.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(store), sides, access);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  {
    std::lock_guard lock(gHandlesMutex);
    // Erasing decides who owns the object: of two threads closing the same handle, one gets a
    // count of 1 and deletes it, the other gets ERROR_INVALID_HANDLE.
    if (key == nullptr || gHandles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  // Done after the lock is released, since this may drop the last reference to the store and close
  // it.
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, std::string_view valueName, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  DWORD storedType = REG_NONE;
  std::vector<BYTE> bytes;
  LONG error = ERROR_FILE_NOT_FOUND;
  for (KeyId id : {sides.front, sides.back}) {
    if (id == 0) continue;
    error = store->GetValue(id, valueName, storedType, bytes);
    // Only a missing value lets the search go on to the machine's side; any other error ends it
    // and is returned.
    if (error != ERROR_FILE_NOT_FOUND) break;
  }
  if (error != ERROR_SUCCESS) {
    return error == ERROR_FILE_NOT_FOUND && CheckAlive(*store, sides) != ERROR_SUCCESS ? ERROR_KEY_DELETED : error;
  }
  if (type) *type = storedType;
  // Data is null here as well, so the caller wanted just the type or to know that the value
  // exists.
  if (size == nullptr) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data != nullptr) {
    // With 12 bytes stored and room for 8, nothing is copied, *size becomes 12 and the caller can
    // retry with a larger buffer. The type has been set by then.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (needed > 0) std::memcpy(data, bytes.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, std::string_view valueName, DWORD type, const BYTE* data, DWORD size) {
  // Null data with size 0 is allowed and sets an empty value.
  if (data == nullptr && size > 0) return ERROR_NOACCESS;
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  RegistryChange change;
  change.kind = RegistryChange::SetValue;
  change.valueName = std::string(valueName);
  change.type = type;
  if (size > 0) change.data.assign(data, data + size);
  // The monitor gets its own copy of the data and answers first; any error from it keeps the store
  // unchanged.
  if (LONG error = AskMonitor(*store, WriteSide(sides), std::move(change), {}); error != ERROR_SUCCESS) return error;
  return store->SetValue(WriteSide(sides), valueName, type, data, size);
}

LONG RegDeleteValue(HKEY key, std::string_view valueName) {
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (Faulted("RegDeleteValue", valueName)) return static_cast<LONG>(GetLastError());
  LONG error = ERROR_FILE_NOT_FOUND;
  for (KeyId id : {sides.front, sides.back}) {
    // Stops at the first side that had the value. If both sides hold it, the user's goes and the
    // machine's shows through at the next read.
    if (id != 0 && (error = store->DeleteValue(id, valueName)) != ERROR_FILE_NOT_FOUND) break;
  }
  return error;
}

namespace {

// Splits the path at its last backslash, opens the part before it and deletes the last name there:
// A\B\C deletes C below A\B. On a merged key the user's copy goes first and the machine's is left
// for another call.
LONG DeleteKeyOrTree(HKEY key, std::string_view subKey, bool tree) {
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  const std::size_t slash = subKey.rfind('\\');
  KeySides parent = sides;
  std::string_view name = subKey;
  if (slash != std::string_view::npos) {
    if (LONG error = OpenSides(*store, sides, subKey.substr(0, slash), parent); error != ERROR_SUCCESS) return error;
    name = subKey.substr(slash + 1);
  }
  // An empty path or one ending in a backslash names no subkey, and the open key itself is not
  // deleted through its own handle.
  if (name.empty()) return ERROR_ACCESS_DENIED;
  LONG error = ERROR_FILE_NOT_FOUND;
  for (KeyId id : {parent.front, parent.back}) {
    if (id == 0) continue;
    // The last name does not pass through Walk, so the alias has to be applied here, for each
    // side's own parent.
    const std::string_view real = Alias(*store, id, name);
    error = tree ? store->DeleteTree(id, real) : store->DeleteKey(id, real);
    if (error != ERROR_FILE_NOT_FOUND) break;
  }
  return error;
}

}  // namespace

LONG RegDeleteKey(HKEY key, std::string_view subKey) { return DeleteKeyOrTree(key, subKey, false); }

LONG RegDeleteTree(HKEY key, std::string_view subKey) { return DeleteKeyOrTree(key, subKey, true); }

// Deleting a subkey changes the store, so the next call lists again and the entries move up: after
// deleting index 0 of a, b, c, index 1 is c. Callers that delete as they go should stay at index 0
// or count down.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string& name, DWORD maxNameChars) {
  name.clear();
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  if ((access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  // Comes before the cache, so a listing made earlier does not hide a fault set since.
  if (LONG error = EnumFault(*store, sides, index); error != ERROR_SUCCESS) return error;
  ListedAt<std::string> listed = CachedSubKey(key, *store, sides, index);
  if (listed.error != ERROR_SUCCESS) return listed.error;
  if (!listed.entry) return CheckAlive(*store, sides) == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  // maxNameChars counts UTF-16 units with room for the terminator, so a name of 8 units needs at
  // least 9.
  if (Utf16Length(*listed.entry) >= maxNameChars) return ERROR_MORE_DATA;
  name = std::move(*listed.entry);
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, std::string& name, DWORD maxNameChars, DWORD* type, BYTE* data,
                  DWORD* dataSize) {
  name.clear();
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (LONG error = EnumFault(*store, sides, index); error != ERROR_SUCCESS) return error;
  ListedAt<RegistryValue> listed = CachedValue(key, *store, sides, index);
  if (listed.error != ERROR_SUCCESS) return listed.error;
  if (!listed.entry) return CheckAlive(*store, sides) == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  const RegistryValue& value = *listed.entry;
  // A name that does not fit ends the call before the type and data size are reported, unlike data
  // that does not fit, where name, type and needed size are already filled in.
  if (Utf16Length(value.name) >= maxNameChars) return ERROR_MORE_DATA;
  name = value.name;
  if (type) *type = value.type;
  const auto needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr && *dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed > 0) std::memcpy(data, value.data.data(), needed);
  if (dataSize) *dataSize = needed;
  return ERROR_SUCCESS;
}

// Counts the joined listing, so a name present on both sides counts once. The outputs are written
// only after both listings succeeded, and each may be null.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength) {
  std::shared_ptr<RegistryStore> store;
  KeySides sides;
  REGSAM access = 0;
  if (LONG error = Resolve(key, store, sides, access); error != ERROR_SUCCESS) return error;
  RegistryStore::ReadBatch batch(*store);
  if (LONG error = CheckAlive(*store, sides); error != ERROR_SUCCESS) return error;
  std::vector<std::string> names;
  std::vector<RegistryValue> list;
  if (LONG error = ListSubKeys(*store, sides, names); error != ERROR_SUCCESS) return error;
  if (LONG error = ListValues(*store, sides, list); error != ERROR_SUCCESS) return error;
  DWORD longestKey = 0, longestName = 0, longestData = 0;
  // Name lengths are in UTF-16 units without the terminator, so a caller adds 1 to size the buffer
  // for RegEnumKeyEx or RegEnumValue. The longest data is in bytes.
  for (const std::string& name : names) longestKey = std::max(longestKey, static_cast<DWORD>(Utf16Length(name)));
  for (const RegistryValue& value : list) {
    longestName = std::max(longestName, static_cast<DWORD>(Utf16Length(value.name)));
    longestData = std::max(longestData, static_cast<DWORD>(value.data.size()));
  }
  if (subKeys) *subKeys = static_cast<DWORD>(names.size());
  if (maxSubKeyLength) *maxSubKeyLength = longestKey;
  if (values) *values = static_cast<DWORD>(list.size());
  if (maxValueNameLength) *maxValueNameLength = longestName;
  if (maxValueLength) *maxValueLength = longestData;
  return ERROR_SUCCESS;
}

}  // namespace platform
