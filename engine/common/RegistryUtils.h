// The engine's gateway to the registry: values as text or typed buffers, listings, tree
// walks with callbacks, writes and deletes, and the hive name tables that every recorded
// registry location carries. RegUserKeys turns a classes-root or current-user key into
// its concrete locations for the machine and for every loaded user profile.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

// Answers of the walk callbacks.
inline constexpr int kRegWalkStop = 0;
inline constexpr int kRegWalkContinue = 1;
inline constexpr int kRegWalkRemoved = 2;  // the item was removed: do not advance

// data holds exactly size bytes as stored and is freed by the walk after the call.
using RegValueFoundCb = int (*)(HKEY hive, const char* keyPath, const char* valueName, DWORD type, const BYTE* data,
                                DWORD size, int* cbResult, void* cbData);
using RegSubKeyFoundCb = int (*)(HKEY hive, const char* keyPath, const char* subKeyName, int* cbResult, void* cbData);
// true = found, stop.
using SubKeyWalkCb = bool (*)(HKEY hive, const char* keyPath, const char* subKey, void* cbData1, const char* cbData2,
                              int cbData3, void* cbData4, void* cbData5);

// The callbacks of RecursiveRegistryWalkThru (either may be null) and what they are handed.
struct RegTreeWalk {
  int* cbResult = nullptr;
  void* cbData = nullptr;
  RegValueFoundCb onValue = nullptr;
  RegSubKeyFoundCb onSubKey = nullptr;
};

// The callback of RegSubKeyWalkThru (may be null), the data it is handed, and how the walk goes.
struct SubKeyWalk {
  void* cbData1 = nullptr;
  const char* cbData2 = nullptr;
  int cbData3 = 0;
  void* cbData4 = nullptr;
  void* cbData5 = nullptr;
  SubKeyWalkCb onSubKey = nullptr;
  bool passFullPath = false;  // the callback gets keyPath, a backslash and the name
  bool recurse = false;       // each sub-key's own sub-keys are walked before it is reported
};

class RegistryUtils {
 public:
  RegistryUtils() = delete;

  // Hive tables; null (or 0) for anything else.
  static const char* GetHiveAbbrevName(HKEY hive);
  static const char* GetHiveFullName(HKEY hive);
  static HKEY GetHiveFromAbbrevName(const char* name);
  static HKEY GetHiveFromFullName(const char* name);
  // The short name of a full name; any other text comes back as the same pointer.
  static const char* AbbreviateHiveName(const char* name);

  static bool RegistryKeyExists(HKEY hive, const char* keyPath);
  // A null value name is the key's default value.
  static bool RegistryValueNameExists(HKEY hive, const char* keyPath, const char* valueName, DWORD* typeOut);

  // 0 read; 1 no such key; 2 the value could not be read; -1 the key could not be
  // opened; -2 null key path; -3 out of memory or an exception.
  [[nodiscard]] static int QueryRegistryValueEx(HKEY hive, const char* keyPath, const char* valueName, DWORD* type,
                                                std::vector<BYTE>& data);
  [[nodiscard]] static int QueryRegistryValueFromKey(HKEY openKey, const char* valueName, DWORD* type,
                                                     std::vector<BYTE>& data);

  [[nodiscard]] static bool GetStringValueEx(HKEY hive, const char* keyPath, const char* valueName, std::string& out);
  // String data (UTF-16LE) up to its first NUL, or all of it, as text.
  static std::string TextUpToNul(const BYTE* data, std::size_t size);
  static std::string TextUpToNul(const std::vector<BYTE>& data) { return TextUpToNul(data.data(), data.size()); }
  // Environment references expanded, upper-cased, surrounding quotes removed.
  [[nodiscard]] static bool GetExpandedStringValue(HKEY hive, const char* keyPath, const char* valueName,
                                                   std::string& out);
  [[nodiscard]] static bool GetFolderValue(HKEY hive, const char* keyPath, const char* valueName, std::string& out);

  // Upper-cased names in enumeration order; true when any was listed.
  static bool EnumRegSubKeys(HKEY hive, const char* keyPath, std::list<std::string>& names);
  // Every value as text (see the rules by type); true when any was stored.
  static bool EnumRegValues(HKEY hive, const char* keyPath, std::map<std::string, std::string>& values, bool expand);
  static void FindCLSIDsByInprocServer(const char* filePath, std::list<std::string>& clsids, bool allUsers);

  // 0 done, -1 an error at this level, -2 a loop detected below.
  static int RecursiveRegistryWalkThru(HKEY hive, const char* keyPath, const RegTreeWalk& walk);
  static bool RegSubKeyWalkThru(HKEY hive, const char* keyPath, const SubKeyWalk& walk);

  [[nodiscard]] static bool RegCreateNewSubKey(HKEY hive, const char* keyPath);
  [[nodiscard]] static bool SetRegistryValue(HKEY hive, const char* keyPath, const char* valueName, DWORD type,
                                             const BYTE* data, DWORD size);
  [[nodiscard]] static bool DeleteRegistryValue(HKEY hive, const char* keyPath, const char* valueName);
  // Not recursive: a sub-key that has sub-keys is not deleted.
  [[nodiscard]] static bool DeleteRegKey(HKEY hive, const char* keyPath, const char* subKeyName);

  // "HKLM\\key\\path[\\value]" (full hive names and one leading backslash accepted).
  [[nodiscard]] static bool TranslateFromStringValue(const char* text, HKEY* hive, std::string& keyPath,
                                                     std::string* valueName);
  // The location text of a key: short hive name, and "\\" with the path when it has one.
  static std::string LocationText(HKEY hive, const char* keyPath);
};

// Which locations RegUserKeys::Init gives.
struct UserKeyScope {
  bool allUsers = false;      // a classes-root or current-user key is looked for under every loaded profile
  bool onlyExisting = false;  // a location where the key does not exist is left out
};

class RegUserKeys {
 public:
  RegUserKeys() = default;
  virtual ~RegUserKeys() { Clear(); }

  void Clear() { keys.clear(); }
  bool Init(HKEY hive, const char* keyPath, const UserKeyScope& scope);

  // Key path -> hive, ordered by plain byte comparison; read first to last.
  std::map<std::string, HKEY> keys;
};
