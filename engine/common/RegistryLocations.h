// The file a registry location names: COM classes, type libraries, interfaces, the code
// store, shared DLLs, module usage, Run values and services. Shared by the engine's
// service object (which adds what only the rootkit engine sees) and the remediation
// library; both log under the service object's names. Registry keys are matched
// upper-cased; class identifiers cut from a key come out upper case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/common/LocationServices.h"
#include "platform/registry.h"
#include "platform/win_types.h"

// A registry location whose file GetFilePathfromRegistryLocations looks for; the value
// name and data are null when the location has none.
struct RegistryLocation {
  HKEY hive = nullptr;
  const char* key = nullptr;
  const char* valueName = nullptr;
  const char* valueData = nullptr;
};

// The file a registry location names (empty for none); hidden when it is a command line's
// file that the ordinary file functions cannot see.
struct LocatedFile {
  std::string path{};
  bool hidden = false;
};

// What the rootkit engine reads of the registry and the disk where the ordinary functions
// cannot; a resolution without one asks only the ordinary functions.
class HiddenRegistry {
 public:
  // 0 read (type and data set), 1 no such key, 2 the value was not read, -1 the key lookup
  // failed otherwise, -2 bad input.
  virtual int QueryValue(HKEY hive, const char* key, const char* valueName, DWORD* type, std::vector<BYTE>& data) = 0;
  // The program file a command line starts, as the rootkit engine finds it; empty for none.
  virtual std::string& FileOfCommand(const char* commandLine, std::string& out) = 0;

 protected:
  ~HiddenRegistry() = default;
};

class RegistryLocations {
 public:
  explicit RegistryLocations(LocationServices& services) : services_(services) {}

  // The text from the first "{" to the next "}", or empty.
  static std::string& ExtractGuidText(const char* text, std::string& out);
  // The in-process server file of a class, machine-wide or of any user; the last resolved
  // text (perhaps of a missing file) when none exists.
  std::string& GetFilePathFromCLSID(const char* clsid, std::string& out);
  std::string& GetCLSIDfromRegistryLocations(HKEY hive, const char* key, const char* valueName, std::string& out);
  // The file a registry location names; hidden may be null.
  LocatedFile GetFilePathfromRegistryLocations(const RegistryLocation& location, HiddenRegistry* hidden);

  // The default value of a key, or empty.
  static std::string DefaultValue(HKEY hive, const std::string& key);
  // A text shorter than this is no class identifier.
  static constexpr std::size_t kMinGuidChars = 20;

 private:
  LocationServices& services_;
};
