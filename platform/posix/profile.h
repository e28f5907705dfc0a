// The machine profile: the Windows version and layout this machine presents, read from
// the machine root's "profile" file over the defaults of its Windows version.
//
//   [system]
//   os = 7                      ; 98, 2000, XP, 2003, Vista or 7: that version's defaults
//   version = 6.1.7601          ; major.minor[.build]
//   platform = 2                ; 0 Win32s, 1 Windows 95/98/ME, 2 NT
//   servicepack = Service Pack 1
//   language = 0x0409
//   windows = C:\Windows
//   system = C:\Windows\system32
//   user = Owner                ; the current user (default: the first [user] section)
//   missing_exports = shell32.dll!SHGetFolderPathW, SHFolder.dll
//   [environment]
//   NAME = value                ; an empty value removes the variable
//   [folders]                   ; machine-wide shell folders
//   CSIDL_COMMON_APPDATA = C:\ProgramData      ; CSIDL_ name or number
//   FOLDERID_Public = C:\Users\Public          ; FOLDERID_ name or {GUID}
//   [user Owner]
//   sid = S-1-5-21-...
//   profile = C:\Users\Owner
//   CSIDL_APPDATA = C:\Users\Owner\AppData\Roaming
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/guid.h"
#include "platform/win_types.h"

namespace platform {

struct UserProfile {
  std::string name;
  std::string sid;
  std::string folder;
  std::map<int, std::string> csidl;
  std::map<std::string, std::string> known;  // braced upper-case GUID -> folder
};

struct MachineProfile {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  DWORD platformId = 2;
  std::string servicePack = "Service Pack 1";
  LANGID language = 0x0409;
  std::string windows;
  std::string system;
  std::vector<std::pair<std::string, std::string>> environment;  // names keep their case
  std::map<int, std::string> csidl;                              // machine-wide folders
  std::map<std::string, std::string> known;
  std::vector<UserProfile> users;
  std::size_t current = 0;
  std::set<std::string> missingExports;  // upper case: "SHELL32.DLL!NAME" or "SHFOLDER.DLL"

  const UserProfile& CurrentUser() const { return users[current]; }
};

// The profile of the machine root in force (never null).
std::shared_ptr<const MachineProfile> CurrentProfile();

// The folder of a CSIDL for the current user (its own, else the machine's); empty when
// the machine has none.
std::string CsidlFolder(const MachineProfile& profile, int csidl);
// The folder of a known folder for the current user; empty when the machine has none,
// with known false when the identifier is not one this layer knows.
std::string KnownFolder(const MachineProfile& profile, const GUID& id, bool& known);

// The value of an environment variable of this process, names without regard to case.
bool FindEnvironment(const MachineProfile& profile, std::string_view name, std::string& value);

}  // namespace platform
