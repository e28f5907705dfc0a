/*
 * Seeds the registry's "Shell Folders" and "User Shell Folders" keys from the machine profile, for
 * each user with a SID and then for the machine. Each pair is built from one list of names and
 * folders: the first key gets the plain paths, the second the same paths with a leading variable
 * put back where one fits. Keys that exist already are left alone, so values changed later survive
 * another seeding.
 */
#include "platform/posix/shell_folder_keys.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kExplorer = "Microsoft\\Windows\\CurrentVersion\\Explorer";

struct FolderValue {
  const char* name;
  int csidl;
};

// The values Windows keeps for a user, by the CSIDL each one names.
constexpr FolderValue kUserValues[] = {
    {"AppData", CSIDL_APPDATA},
    {"Cookies", CSIDL_COOKIES},
    {"Desktop", CSIDL_DESKTOPDIRECTORY},
    {"Favorites", CSIDL_FAVORITES},
    {"NetHood", CSIDL_NETHOOD},
    {"Personal", CSIDL_PERSONAL},
    {"PrintHood", CSIDL_PRINTHOOD},
    {"Recent", CSIDL_RECENT},
    {"SendTo", CSIDL_SENDTO},
    {"Start Menu", CSIDL_STARTMENU},
    {"Templates", CSIDL_TEMPLATES},
    {"Programs", CSIDL_PROGRAMS},
    {"Startup", CSIDL_STARTUP},
    {"AltStartup", CSIDL_ALTSTARTUP},
    {"Local AppData", CSIDL_LOCAL_APPDATA},
    {"Cache", CSIDL_INTERNET_CACHE},
    {"History", CSIDL_HISTORY},
    {"My Pictures", CSIDL_MYPICTURES},
    {"Administrative Tools", CSIDL_ADMINTOOLS},
};

constexpr FolderValue kMachineValues[] = {
    {"Common AppData", CSIDL_COMMON_APPDATA},       {"Common Desktop", CSIDL_COMMON_DESKTOPDIRECTORY},
    {"Common Documents", CSIDL_COMMON_DOCUMENTS},   {"Common Start Menu", CSIDL_COMMON_STARTMENU},
    {"Common Programs", CSIDL_COMMON_PROGRAMS},     {"Common Startup", CSIDL_COMMON_STARTUP},
    {"Common AltStartup", CSIDL_COMMON_ALTSTARTUP}, {"Common Favorites", CSIDL_COMMON_FAVORITES},
    {"Common Templates", CSIDL_COMMON_TEMPLATES},   {"Common Administrative Tools", CSIDL_COMMON_ADMINTOOLS},
};

using Values = std::vector<std::pair<std::string, std::string>>;     // name, folder
using Variables = std::vector<std::pair<std::string, std::string>>;  // name, value

// An empty result means that the profile has no such folder, and the callers then leave the value
// out.
std::string Find(const std::map<int, std::string>& folders, int csidl) {
  const auto it = folders.find(csidl);
  return it == folders.end() ? std::string() : it->second;
}

// A variable that is not set comes back empty, which Unexpanded passes over.
std::string Environment(const MachineProfile& profile, std::string_view name) {
  std::string value;
  return FindEnvironment(profile, name, value) ? value : std::string();
}

// The folder with its longest leading variable folder written as "%NAME%".
std::string Unexpanded(const std::string& folder, const Variables& variables) {
  const std::pair<std::string, std::string>* best = nullptr;
  for (const auto& variable : variables) {
    const std::string& value = variable.second;
    // Compared without regard to case, as Windows paths are. An empty value must be skipped,
    // because it would be a prefix of any folder.
    if (value.empty() || folder.size() < value.size() || !EqualsNoCase(folder.substr(0, value.size()), value)) continue;
    // The match has to end at a path separator: with SystemRoot "C:\Windows", the folder
    // "C:\Windows\Fonts" becomes "%SystemRoot%\Fonts", but "C:\WindowsOld" stays as it is.
    if (folder.size() > value.size() && folder[value.size()] != '\\') continue;
    // The longest value wins, and between equal lengths the one listed first, so the order in
    // which the caller lists the variables matters.
    if (best == nullptr || value.size() > best->second.size()) best = &variable;
  }
  return best == nullptr ? folder : "%" + best->first + "%" + folder.substr(best->second.size());
}

// Creates keyPath below parent with its values, unless the key is there already.
void SeedKey(RegistryStore& store, KeyId parent, std::string_view keyPath, const Values& values, DWORD type) {
  std::vector<RegistryValue> entries;
  for (const auto& [name, folder] : values) entries.push_back(RegistryValue{name, type, Utf8ToUtf16Le(folder, true)});
  bool created = false;
  // Seeding is tried again by the next process that opens the store; until then the key is
  // missing, as on a machine that never had it, which its readers already meet.
  (void)store.CreateKeyWithValues(parent, keyPath, entries, created);
}

// Writes both keys below base. Without variables the second key repeats the plain paths as REG_SZ,
// since there is nothing in them to expand.
void SeedPair(RegistryStore& store, KeyId parent, const std::string& base, const Values& values,
              const Variables& variables) {
  SeedKey(store, parent, base + "\\Shell Folders", values, REG_SZ);
  Values unexpanded;
  for (const auto& [name, folder] : values) unexpanded.emplace_back(name, Unexpanded(folder, variables));
  SeedKey(store, parent, base + "\\User Shell Folders", unexpanded, variables.empty() ? REG_SZ : REG_EXPAND_SZ);
}

}  // namespace

void SeedShellFolderKeys(RegistryStore& store, const MachineProfile& profile) {
  const bool nt = profile.platformId == VER_PLATFORM_WIN32_NT;
  const bool vista = nt && profile.major >= 6;
  for (const UserProfile& user : profile.users) {
    // The SID names the user's key below the users hive, so without one there is no place to write
    // to.
    if (user.sid.empty()) continue;
    Values values;
    for (const FolderValue& entry : kUserValues) {
      const std::string folder = Find(user.csidl, entry.csidl);
      if (!folder.empty()) values.emplace_back(entry.name, folder);
    }
    // Before Vista the folder above the local application data has a value of its own.
    const std::string local = Find(user.csidl, CSIDL_LOCAL_APPDATA);
    const std::size_t slash = local.rfind('\\');
    // "C:\Documents and Settings\Ann\Local Settings\Application Data" gives the value
    // "C:\Documents and Settings\Ann\Local Settings". For a folder directly below the drive, such
    // as "C:\Data", the last backslash is at 2 and the value is left out, as just "C:" would
    // remain.
    if (!vista && slash != std::string::npos && slash > 2)
      values.emplace_back("Local Settings", local.substr(0, slash));
    // The fonts folder belongs to the machine, so it is looked up in the profile's own folders and
    // not in the user's.
    const std::string fonts = Find(profile.csidl, CSIDL_FONTS);
    if (!fonts.empty()) values.emplace_back("Fonts", fonts);
    Variables variables;
    // Outside the NT line the list stays empty, so SeedPair writes unchanged paths for these
    // users.
    if (nt) variables = {{"USERPROFILE", user.folder}, {"SystemRoot", profile.windows}};
    SeedPair(store, kUsersHive, user.sid + "\\Software\\" + std::string(kExplorer), values, variables);
  }
  Values values;
  for (const FolderValue& entry : kMachineValues) {
    const std::string folder = Find(profile.csidl, entry.csidl);
    if (!folder.empty()) values.emplace_back(entry.name, folder);
  }
  Variables variables;
  if (nt) {
    // Where ProgramData and ALLUSERSPROFILE name the same folder, as they do from Vista on, the
    // earlier place of ProgramData makes it the one written: "C:\ProgramData\Microsoft" becomes
    // "%ProgramData%\Microsoft".
    variables = {{"ProgramData", Environment(profile, "ProgramData")},
                 {"PUBLIC", Environment(profile, "PUBLIC")},
                 {"ALLUSERSPROFILE", Environment(profile, "ALLUSERSPROFILE")},
                 {"SystemRoot", profile.windows}};
  }
  SeedPair(store, kMachineHive, "SOFTWARE\\" + std::string(kExplorer), values, variables);
}

}  // namespace platform
