// COM and registry location resolution of DuviroDigineUtils: the foundation's resolution
// (RegistryLocations.h, shared with the remediation library) with this object's location
// services and rootkit engine, and whether a file is some class's in-process server.
#include <cstring>

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryLocations.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/common/LogName.h"
#include "platform/text.h"

namespace {

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

std::string& DuviroDigineUtils::ExtractGuidText(const char* text, std::string& out) {
  return RegistryLocations::ExtractGuidText(text, out);
}

// The resolver is a temporary built on Locations() for this one call, so services given to
// SetLocationServices take effect from the next lookup, and after a null the shared defaults serve
// again.
std::string& DuviroDigineUtils::GetFilePathFromCLSID(const char* clsid, std::string& out) {
  return RegistryLocations(Locations()).GetFilePathFromCLSID(clsid, out);
}

std::string& DuviroDigineUtils::GetCLSIDfromRegistryLocations(HKEY hive, const char* key, const char* valueName,
                                                              std::string& out) {
  return RegistryLocations(Locations()).GetCLSIDfromRegistryLocations(hive, key, valueName, out);
}

LocatedFile DuviroDigineUtils::GetFilePathfromRegistryLocations(DWORD handle, QDRECallEntry entry,
                                                                const RegistryLocation& location) {
  // What the rootkit engine bound to this object reads, when it is given.
  class ThroughEngine final : public HiddenRegistry {
   public:
    // Keeps a reference to the object and the caller's handle without taking ownership: it closes
    // nothing and must not outlive the call that made it.
    ThroughEngine(DuviroDigineUtils& utils, DWORD handle, QDRECallEntry entry)
        : utils_(utils), handle_(handle), entry_(entry) {}
    // The result codes of REQueryRegistryValue pass through unchanged, so type and data hold
    // something new only when the result is 0.
    int QueryValue(HKEY hive, const char* key, const char* valueName, DWORD* type, std::vector<BYTE>& data) override {
      return utils_.REQueryRegistryValue(handle_, entry_, hive, key, valueName, type, data);
    }
    std::string& FileOfCommand(const char* commandLine, std::string& out) override {
      return utils_.REGetFilePathFromPathWithCommand(handle_, entry_, commandLine, out);
    }

   private:
    DuviroDigineUtils& utils_;
    DWORD handle_;
    QDRECallEntry entry_;
  };
  ThroughEngine engine(*this, handle, entry);
  // Both parts are needed, since the engine queries fail without either. With a handle but no
  // entry, for example, the resolver gets null instead of an adapter whose every query would fail.
  const bool haveEngine = entry != nullptr && handle != 0;
  return RegistryLocations(Locations()).GetFilePathfromRegistryLocations(location, haveEngine ? &engine : nullptr);
}

// Walks the class keys of each location and lets the callback overload set found at the first
// match. An empty path returns false before any registry access.
bool DuviroDigineUtils::COMDetectionInRegistryCb(const char* filePath) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  bool found = false;
  if (Empty(filePath)) return false;
  // The walks receive a raw pointer into this copy, so it has to stay alive and unchanged until
  // the loop ends.
  const std::string path = filePath;
  RegUserKeys locations;
  locations.Init(HKEY_CLASSES_ROOT, "CLSID", {.allUsers = Locations().AllUsers(), .onlyExisting = true});
  using SubKeyCallback = bool (*)(HKEY, const char*, const char*, void*, const char*, int, void*, void*);
  // The method name is overloaded, and the typed pointer selects the static callback rather than
  // this member.
  const SubKeyCallback callback = &DuviroDigineUtils::COMDetectionInRegistryCb;
  for (const auto& [key, hive] : locations.keys) {
    // A failed walk is only logged: found is still tested afterwards, and the remaining locations
    // are still searched. passFullPath matters because the callback opens the sub-key directly
    // from the hive.
    if (!RegistryUtils::RegSubKeyWalkThru(hive, key.c_str(),
                                          {.cbData1 = this,
                                           .cbData2 = path.c_str(),
                                           .cbData3 = static_cast<int>(path.size()),
                                           .cbData4 = &found,
                                           .onSubKey = callback,
                                           .passFullPath = true})) {
      trace.LogWarning("%s: RegSubKeyWalkThru failed", name);
    }
    if (found) break;
  }
  return found;
}

bool DuviroDigineUtils::COMDetectionInRegistryCb(HKEY hive, const char*, const char* subKeyPath, void* object,
                                                 const char* filePath, int, void* found, void*) {
  const char* name = HW_LOG_NAME;
  if (object == nullptr || filePath == nullptr || subKeyPath == nullptr || found == nullptr) {
    ScopeTrace(name).LogError("%s: cbCtrlData pointer<%X> or  cbInputData<%X> or cbRtrnData=%X or subKey=%X is NULL",
                              name, object, filePath, found, subKeyPath);
    // True here only ends the walk, as bad arguments would be the same for every sub-key; it does
    // not report a match.
    return true;
  }
  bool& isFound = *static_cast<bool*>(found);
  if (isFound) return true;
  // Names too short to hold a class identifier are passed over without a registry read.
  if (std::strlen(subKeyPath) > RegistryLocations::kMinGuidChars) {
    std::string server = RegistryLocations::DefaultValue(hive, std::string(subKeyPath) + "\\INPROCSERVER32");
    // A value that exists as written is compared as it stands. Otherwise it is resolved first, so
    // "%SystemRoot%\system32\a.dll" can match the full path; if resolving leaves it empty, the
    // class does not match.
    if (!server.empty() && !FileUtils::CheckFileExistsStr(server)) {
      std::string resolved;
      static_cast<DuviroDigineUtils*>(object)->Locations().ResolvePathEx(server.c_str(), resolved);
      server = resolved;
    }
    // The comparison is of text without regard to case, so filePath must be spelled as the full
    // path the registry value gives.
    if (!server.empty() && platform::EqualsNoCase(server, filePath)) isFound = true;
  }
  return isFound;
}

bool DuviroDigineUtils::RegUnRegCOM(const char*, bool) { return true; }
