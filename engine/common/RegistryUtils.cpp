/*
 * Wraps registry reads, listings, writes and deletes in static functions that keep no state
 * between calls: each opens its key through OpenKey, or RegCreateKeyEx when creating, and holds it
 * in a local UniqueKey. A text read passes from GetExpandedStringValue through GetStringValueEx to
 * QueryRegistryValueEx, which opens the key, and QueryRegistryValueFromKey, which fetches the
 * bytes. Both listings start in OpenForListing, so a missing key is quiet while other open
 * failures become engine events. RegUserKeys::Init spreads one key over the machine and the loaded
 * profiles, and FindCLSIDsByInprocServer searches the places it gives.
 */
#include "engine/common/RegistryUtils.h"

#include <cstring>
#include <new>
#include <optional>

#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

// Engine error codes of registry steps.
constexpr int kEventSubKeysNotListed = QDFW_EVENT_REGISTRY_SUBKEYS_NOT_LISTED;
constexpr int kEventValuesNotListed = QDFW_EVENT_REGISTRY_VALUES_NOT_LISTED;
constexpr int kEventKeyNotOpened = QDFW_EVENT_REGISTRY_KEY_NOT_OPENED;

constexpr DWORD kNameChars = 4097;
// Size of the one buffer EnumRegValues reuses. Data that fills it completely already counts as too
// big, so the largest value listed has 8193 bytes.
constexpr DWORD kValueDataBytes = 8194;

struct Hive {
  HKEY key;
  const char* abbreviation;
  const char* full;
};

// In the order AbbreviateHiveName tries the full names.
const Hive kHives[] = {
    {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"},   {HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"},     {HKEY_USERS, "HKU", "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG"},
};

// A null path opens the hive itself.
LONG OpenKey(HKEY hive, const char* path, REGSAM access, platform::UniqueKey& key) {
  // The raw code goes back to the caller, since several callers treat a missing key differently
  // from other failures.
  return platform::RegOpenKeyEx(hive, path ? path : "", 0, access, key.put());
}

// A key open for listing, and its location text for the engine errors of the listing.
struct KeyListing {
  platform::UniqueKey key;
  std::string location;
};

// Opens a key to list it: a missing key fails quietly, any other failure is reported
// as engine error 28 with the key's location text.
std::optional<KeyListing> OpenForListing(ScopeTrace& trace, HKEY hive, const char* keyPath) {
  if (keyPath == nullptr) {
    trace.LogError("%s: Bad input keyPath is NULL\n", trace.Name());
    return std::nullopt;
  }
  KeyListing listing;
  const LONG rc = OpenKey(hive, keyPath, KEY_READ, listing.key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
  // Built before the result is checked because both the failure event and a successful listing
  // need it.
  listing.location = RegistryUtils::LocationText(hive, keyPath);
  if (rc != ERROR_SUCCESS) {
    CommonTrace::GetInstance().SendEngineEvent(kEventKeyNotOpened, listing.location.c_str(), rc);
    return std::nullopt;
  }
  return listing;
}

// Little-endian value of the first four bytes. Shorter data is padded with zeros, so the bytes 01
// 02 give 0x0201, which is 513; bytes after the fourth are ignored.
DWORD Dword(const BYTE* data, DWORD size) {
  BYTE bytes[4] = {};
  std::memcpy(bytes, data, size < 4 ? size : 4);
  return DWORD{bytes[0]} | (DWORD{bytes[1]} << 8) | (DWORD{bytes[2]} << 16) | (DWORD{bytes[3]} << 24);
}

// A failed expansion gives empty text, never a half-expanded one.
std::string Expanded(const std::string& text) {
  std::string out;
  if (SysInfoUtils::ResolveAbrevEnvironmentString(text.c_str(), out) != 0) out.clear();
  return out;
}

}  // namespace

// Compares handle values, so only the predefined hives are found; the handle of an opened key
// gives null.
const char* RegistryUtils::GetHiveAbbrevName(HKEY hive) {
  for (const Hive& h : kHives) {
    if (h.key == hive) return h.abbreviation;
  }
  return nullptr;
}

const char* RegistryUtils::GetHiveFullName(HKEY hive) {
  for (const Hive& h : kHives) {
    if (h.key == hive) return h.full;
  }
  return nullptr;
}

HKEY RegistryUtils::GetHiveFromAbbrevName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Hive& h : kHives) {
    if (platform::EqualsNoCase(name, h.abbreviation)) return h.key;
  }
  return nullptr;
}

HKEY RegistryUtils::GetHiveFromFullName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Hive& h : kHives) {
    if (platform::EqualsNoCase(name, h.full)) return h.key;
  }
  return nullptr;
}

// The result points either into the static table or at the caller's own text, so it must not
// outlive the argument.
const char* RegistryUtils::AbbreviateHiveName(const char* name) {
  if (name == nullptr) return name;
  for (const Hive& h : kHives) {
    if (platform::EqualsNoCase(name, h.full)) return h.abbreviation;
  }
  return name;
}

// With HKLM and "Software\X" this gives "HKLM\Software\X"; a null or empty path gives "HKLM"
// alone. A hive outside the table adds no name, leaving "\Software\X".
std::string RegistryUtils::LocationText(HKEY hive, const char* keyPath) {
  const char* abbreviation = GetHiveAbbrevName(hive);
  std::string text = abbreviation ? abbreviation : "";
  if (keyPath != nullptr && *keyPath != '\0') {
    text += '\\';
    text += keyPath;
  }
  return text;
}

// False also covers a key that exists but cannot be opened for reading. A null path is refused
// here, although OpenKey would take it as the hive itself.
bool RegistryUtils::RegistryKeyExists(HKEY hive, const char* keyPath) {
  if (keyPath == nullptr) return false;
  platform::UniqueKey key;
  return OpenKey(hive, keyPath, KEY_READ, key) == ERROR_SUCCESS;
}

bool RegistryUtils::RegistryValueNameExists(HKEY hive, const char* keyPath, const char* valueName, DWORD* typeOut) {
  if (keyPath == nullptr) return false;
  platform::UniqueKey key;
  if (OpenKey(hive, keyPath, KEY_READ, key) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  DWORD size = 0;
  // The null data pointer asks for type and size only, so existence is tested without copying the
  // value. typeOut is written only on success.
  if (platform::RegQueryValueEx(key.get(), valueName ? valueName : "", &type, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  if (typeOut) *typeOut = type;
  return true;
}

int RegistryUtils::QueryRegistryValueEx(HKEY hive, const char* keyPath, const char* valueName, DWORD* type,
                                        std::vector<BYTE>& data) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (keyPath == nullptr) {
    trace.LogError("%s: Null value of key\n", kName);
    return -2;
  }
  // Reset before the key is opened, so results 1 and -1 leave a zero type and empty data. The null
  // path exit above leaves both as the caller passed them.
  if (type) *type = 0;
  data.clear();
  platform::UniqueKey key;
  const LONG rc = OpenKey(hive, keyPath, KEY_READ, key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return 1;
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: RegOpenKeyEx failed hive<0x%X> key<%s> rc<%ld>\n", kName, hive, keyPath, rc);
    return -1;
  }
  return QueryRegistryValueFromKey(key.get(), valueName, type, data);
}

// Asks for the size first, then reads into a buffer of that size. The key stays open and remains
// the caller's to close; type is written only when 0 is returned.
int RegistryUtils::QueryRegistryValueFromKey(HKEY openKey, const char* valueName, DWORD* type,
                                             std::vector<BYTE>& data) {
  static constexpr const char* kName = "RegistryUtils::QueryRegistryValueEx";
  ScopeTrace trace(kName);
  data.clear();
  const char* name = valueName ? valueName : "";
  DWORD size = 0;
  DWORD storedType = REG_NONE;
  if (platform::RegQueryValueEx(openKey, name, &storedType, nullptr, &size) != ERROR_SUCCESS) return 2;
  try {
    data.assign(size, 0);
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: Failed to allocate memory memsize<%lu>\n", kName, size);
    return -3;
  }
  // A value with no data skips the second read and still succeeds with an empty buffer. A value
  // that grew since the size was asked no longer fits and ends as 2.
  if (size > 0 && platform::RegQueryValueEx(openKey, name, &storedType, data.data(), &size) != ERROR_SUCCESS) {
    return 2;
  }
  // The second read sets size to the bytes it really wrote, which may be fewer if the value shrank
  // in between.
  data.resize(size);
  if (type) *type = storedType;
  return 0;
}

// Works in two-byte units and ends only where both bytes are zero, since one zero byte is a normal
// half of a character. The bytes 41 00 00 00 42 00 make three units, the second is zero, and the
// result is "A". An odd last byte is ignored.
std::string RegistryUtils::TextUpToNul(const BYTE* data, std::size_t size) {
  std::size_t units = size / 2;
  for (std::size_t i = 0; i < units; ++i) {
    if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
      units = i;
      break;
    }
  }
  return platform::Utf16LeToUtf8(data, units * 2);
}

bool RegistryUtils::GetStringValueEx(HKEY hive, const char* keyPath, const char* valueName, std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  out.clear();
  if (keyPath == nullptr) {
    trace.LogError("%s: Bad input keyPath is NULL\n", kName);
    return false;
  }
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (QueryRegistryValueEx(hive, keyPath, valueName, &type, data) != 0 || data.empty()) return false;
  // REG_MULTI_SZ is refused here as well, unlike in EnumRegValues.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    trace.LogDebug("%s: Value is not a string. key<%s> value<%s>\n", kName, keyPath, valueName ? valueName : "NULL");
    return false;
  }
  // Only whole units count: five bytes make two units and the last byte is dropped. A single byte
  // makes none, which gives empty text but still returns true.
  std::size_t units = data.size() / 2;
  // A stored terminator is dropped; a value stored without one is taken whole.
  if (units > 0 && data[2 * units - 2] == 0 && data[2 * units - 1] == 0) --units;
  // NULs inside the text are kept, because only one terminator was cut; TextUpToNul would stop at
  // the first.
  out = platform::Utf16LeToUtf8(data.data(), units * 2);
  return true;
}

bool RegistryUtils::GetExpandedStringValue(HKEY hive, const char* keyPath, const char* valueName, std::string& out) {
  out.clear();
  std::string text;
  // The existence test logs nothing, so a null path or a key that cannot be opened ends here
  // without the error lines GetStringValueEx would cause.
  if (!RegistryValueNameExists(hive, keyPath, valueName, nullptr) ||
      !GetStringValueEx(hive, keyPath, valueName, text)) {
    return false;
  }
  if (SysInfoUtils::ResolveAbrevEnvironmentString(text.c_str(), out) != 0) {
    out.clear();
    return false;
  }
  // Done after the expansion, so surrounding quotes that came from a variable are removed too.
  StringManipUtils::StripQuotes(out);
  return true;
}

bool RegistryUtils::GetFolderValue(HKEY hive, const char* keyPath, const char* valueName, std::string& out) {
  // A folder that does not exist yet is still the folder the registry names.
  return GetExpandedStringValue(hive, keyPath, valueName, out) && !out.empty();
}

bool RegistryUtils::EnumRegSubKeys(HKEY hive, const char* keyPath, std::list<std::string>& names) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  names.clear();
  const std::optional<KeyListing> listing = OpenForListing(trace, hive, keyPath);
  if (!listing) return false;
  LONG rc;
  std::string name;
  for (DWORD index = 0; (rc = platform::RegEnumKeyEx(listing->key.get(), index, name, kNameChars)) == ERROR_SUCCESS;
       ++index) {
    names.push_back(platform::ToUpperAscii(name));
  }
  // A listing that breaks off is reported, but the names read so far stay in the list and the
  // result is still true if there are any.
  if (rc != ERROR_NO_MORE_ITEMS)
    CommonTrace::GetInstance().SendEngineEvent(kEventSubKeysNotListed, listing->location.c_str(), rc);
  return !names.empty();
}

// String types are stored as text, REG_DWORD as a decimal number, and other types with empty text
// so that their names still appear. Without expand, names and texts are upper-cased.
bool RegistryUtils::EnumRegValues(HKEY hive, const char* keyPath, std::map<std::string, std::string>& values,
                                  bool expand) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  values.clear();
  const std::optional<KeyListing> listing = OpenForListing(trace, hive, keyPath);
  if (!listing) return false;
  const platform::UniqueKey& key = listing->key;
  const std::string& location = listing->location;
  LONG rc;
  std::vector<BYTE> data(kValueDataBytes, 0);
  std::string name;
  for (DWORD index = 0;; ++index) {
    DWORD type = REG_NONE;
    // Set again on each turn because the call overwrites it with the size of the value read;
    // otherwise a small value would limit the next one.
    DWORD size = kValueDataBytes;
    rc = platform::RegEnumValue(key.get(), index, name, kNameChars, &type, data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && size >= kValueDataBytes)) {
      // One oversized value must not hide the values after it.
      trace.LogWarning("%s: Keyname size<%d> and value size<%d> are too big! Ignoring this key-value pair\n", kName,
                       static_cast<int>(platform::Utf16Length(name)), static_cast<int>(size));
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      CommonTrace::GetInstance().SendEngineEvent(kEventValuesNotListed, location.c_str(), rc);
      break;
    }
    std::string text;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
      // For REG_MULTI_SZ this keeps only the first string. Passing size keeps out bytes left in
      // the shared buffer by an earlier, longer value.
      text = TextUpToNul(data.data(), size);
      if (expand) {
        name = Expanded(name);
        text = Expanded(text);
      } else {
        name = platform::ToUpperAscii(name);
        text = platform::ToUpperAscii(text);
      }
    } else {
      // The bytes 10 00 00 00 are stored as "16".
      if (type == REG_DWORD) text = Format("%lu", Dword(data.data(), size));
      name = platform::ToUpperAscii(name);
    }
    // Names that become equal after conversion, such as two variables that expand to the same
    // text, share one entry and the last one read wins.
    values[name] = text;
  }
  return !values.empty();
}

// Matches are appended, so the caller's list keeps what it already held. The result of each
// listing can be ignored because EnumRegSubKeys empties names before it does anything else.
void RegistryUtils::FindCLSIDsByInprocServer(const char* filePath, std::list<std::string>& clsids, bool allUsers) {
  if (filePath == nullptr) return;
  RegUserKeys locations;
  locations.Init(HKEY_CLASSES_ROOT, "CLSID", {.allUsers = allUsers, .onlyExisting = true});
  for (const auto& [path, hive] : locations.keys) {
    std::list<std::string> names;
    EnumRegSubKeys(hive, path.c_str(), names);
    for (const std::string& name : names) {
      if (name.size() <= 20) continue;  // a braced class identifier has 38 characters
      const std::string server = path + "\\" + name + "\\INPROCSERVER32";
      std::string value;
      // The null value name reads the key's default value, where the server path is kept. It
      // arrives expanded and without quotes, so filePath must have that plain form too; apart from
      // case the texts must be identical.
      if (GetExpandedStringValue(hive, server.c_str(), nullptr, value) && platform::EqualsNoCase(value, filePath)) {
        // No test for duplicates: a class registered with the same file for the machine and for a
        // user is listed once for each.
        clsids.push_back(name);
      }
    }
  }
}

bool RegistryUtils::RegCreateNewSubKey(HKEY hive, const char* keyPath) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (keyPath == nullptr) {
    trace.LogError("%s: Null value of subkey provided", kName);
    return false;
  }
  platform::UniqueKey key;
  // RegCreateKeyEx opens a key that already exists, so true means the key is there, not that it is
  // new.
  const LONG rc = platform::RegCreateKeyEx(hive, keyPath, KEY_ALL_ACCESS, key.put(), nullptr);
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: RegCreateKey failed hive<0x%X> key<%s> rc<%ld>\n", kName, hive, keyPath, rc);
    return false;
  }
  return true;
}

// The key must already exist, because it is opened and not created. data is stored as given, with
// size in bytes, so strings must come as the UTF-16LE that the reading functions decode.
bool RegistryUtils::SetRegistryValue(HKEY hive, const char* keyPath, const char* valueName, DWORD type,
                                     const BYTE* data, DWORD size) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (keyPath == nullptr || *keyPath == '\0') return false;
  const char* name = valueName ? valueName : "";
  platform::UniqueKey key;
  LONG rc = OpenKey(hive, keyPath, KEY_READ | KEY_WRITE, key);
  // Runs only if the key was opened; rc then carries the failure of either step to the single
  // report below.
  if (rc == ERROR_SUCCESS) rc = platform::RegSetValueEx(key.get(), name, type, data, size);
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: failed hive<0x%X> key<%s> value<%s> rc<%ld>\n", kName, hive, keyPath, name, rc);
    return false;
  }
  return true;
}

// A null name deletes the default value. A value that is already gone counts as a failure and is
// logged, as RegDeleteValue reports it as not found.
bool RegistryUtils::DeleteRegistryValue(HKEY hive, const char* keyPath, const char* valueName) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (keyPath == nullptr || *keyPath == '\0') return false;
  const char* name = valueName ? valueName : "";
  platform::UniqueKey key;
  LONG rc = OpenKey(hive, keyPath, KEY_READ | KEY_WRITE, key);
  if (rc == ERROR_SUCCESS) rc = platform::RegDeleteValue(key.get(), name);
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: failed hive<0x%X> key<%s> value<%s> rc<%ld>\n", kName, hive, keyPath, name, rc);
    return false;
  }
  return true;
}

bool RegistryUtils::DeleteRegKey(HKEY hive, const char* keyPath, const char* subKeyName) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  // keyPath is the parent and may not be empty, so a key directly under a hive cannot be deleted
  // through this function.
  if (keyPath == nullptr || *keyPath == '\0' || subKeyName == nullptr || *subKeyName == '\0') return false;
  platform::UniqueKey key;
  LONG rc = OpenKey(hive, keyPath, KEY_READ | KEY_WRITE, key);
  if (rc == ERROR_SUCCESS) rc = platform::RegDeleteKey(key.get(), subKeyName);
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: failed hive<0x%X> key<%s> subkey<%s> rc<%ld>\n", kName, hive, keyPath, subKeyName, rc);
    return false;
  }
  return true;
}

// With valueName given, "\HKEY_LOCAL_MACHINE\Software\X\Val" gives HKLM, the key "Software\X" and
// the value "Val". With a null valueName the key is "Software\X\Val". Text without a backslash
// after the hive name, such as "HKLM", is refused before any output is written.
bool RegistryUtils::TranslateFromStringValue(const char* text, HKEY* hive, std::string& keyPath,
                                             std::string* valueName) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (text == nullptr || *text == '\0' || hive == nullptr) return false;
  std::string_view rest(text);
  if (rest.front() == '\\') rest.remove_prefix(1);
  const std::size_t slash = rest.find('\\');
  if (slash == std::string_view::npos) return false;
  const std::string hiveName(rest.substr(0, slash));
  *hive = GetHiveFromAbbrevName(hiveName.c_str());
  // AbbreviateHiveName turns a full name into the short one; any other text comes back unchanged
  // and simply fails the lookup again.
  if (*hive == nullptr) *hive = GetHiveFromAbbrevName(AbbreviateHiveName(hiveName.c_str()));
  // Not an error: the function still returns true with a null hive, so callers must check the hive
  // as well as the result.
  if (*hive == nullptr) trace.LogDebug("%s: Could not match full or abbreviated hive; may be user hive.", kName);
  keyPath.assign(rest.substr(slash + 1));
  if (valueName != nullptr) {
    const std::size_t last = keyPath.rfind('\\');
    // A path of one part, as in "HKLM\Software", stays the key, and valueName keeps whatever it
    // held before.
    if (last != std::string::npos) {
      valueName->assign(keyPath.substr(last + 1));
      keyPath.resize(last);
    }
  }
  return true;
}

// Adds to keys without clearing it, so an object used again needs Clear first to drop the earlier
// locations.
bool RegUserKeys::Init(HKEY hive, const char* keyPath, const UserKeyScope& scope) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (hive == nullptr || keyPath == nullptr) {
    trace.LogError("%s: Bad input hKey=0x%X key=%X", kName, hive, keyPath);
    return false;
  }
  const std::string path(keyPath);
  // Only these two hives are views that differ from user to user; a key in another hive has one
  // place and is kept as given.
  bool expand = scope.allUsers && (hive == HKEY_CLASSES_ROOT || hive == HKEY_CURRENT_USER);
  if (expand) {
    // An undetermined platform is none of the old ones: expand.
    int type = -1;
    if (SysInfoUtils::GetExactPlatformType(&type, nullptr) == 0) {
      expand = !(type == 0 || type == 1 || type == 2 || type == 3 || type == 8);
    }
  }
  // The map is keyed by path alone, so adding a path again replaces its hive.
  auto add = [&](HKEY root, const std::string& location) {
    if (!scope.onlyExisting || RegistryUtils::RegistryKeyExists(root, location.c_str())) keys[location] = root;
  };
  if (!expand) {
    keys[path] = hive;
    return true;
  }
  // An empty path adds no backslash, so the location is then the profile's root, or
  // "Software\Classes" for the machine.
  const std::string suffix = path.empty() ? std::string() : "\\" + path;
  // Classes root merges machine and user classes; this is the machine part, so "CLSID" becomes
  // "Software\Classes\CLSID" under HKLM.
  if (hive == HKEY_CLASSES_ROOT) add(HKEY_LOCAL_MACHINE, "Software\\Classes" + suffix);
  platform::UniqueKey users;
  // Still true when the profiles cannot be opened; a classes-root key then has at most its machine
  // location, and a current-user key has none.
  if (OpenKey(HKEY_USERS, "", KEY_READ, users) != ERROR_SUCCESS) return true;
  std::string name;
  LONG rc;
  for (DWORD index = 0; (rc = platform::RegEnumKeyEx(users.get(), index, name, kNameChars)) == ERROR_SUCCESS; ++index) {
    const bool classes = platform::ToUpperAscii(name).find("_CLASSES") != std::string::npos;
    // A loaded profile has its classes in a separate hive whose name ends in "_Classes". A
    // classes-root key takes only those, a current-user key only the others.
    if (classes == (hive == HKEY_CLASSES_ROOT)) add(HKEY_USERS, name + suffix);
  }
  // Locations found before the failure are kept and the result stays true.
  if (rc != ERROR_NO_MORE_ITEMS) trace.LogWarning("%s: RegEnumKey of HKEY_USERS failed rc<%ld>\n", kName, rc);
  return true;
}
