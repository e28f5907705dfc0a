/*
 * Builds and queries a two-way table between folder tokens and real folders. Initialize gathers
 * folders from the shell, the registry and each listed user's key, and passes them through
 * AddSpecialFolder, which upper-cases a folder and writes the pair to both maps. The expansion,
 * abbreviation and lookup methods then only read those maps, so they find nothing until Initialize
 * has run. ResolveImagePath builds on the lookups to turn a service's image path into a file path.
 * GetSystemDrive stands apart: it uses a process-wide string under a mutex and no instance state.
 */
#include "engine/common/SystemData.h"

#include <mutex>

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/LogName.h"
#include "platform/machine.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace {

// The same path holds each user's folders (under the user's hive) and the machine's.
constexpr const char* kShellFolders = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\SHELL FOLDERS";
constexpr const char* kInternetSettings = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\INTERNET SETTINGS";
constexpr const char* kActiveXCache = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\INTERNET SETTINGS\\ACTIVEX CACHE";

// Exact platform types from Windows Vista on.
constexpr int kFirstVistaType = 9;

struct UserValue {
  const char* valueName;
  const char* token;
};

// Values of a user's Shell Folders key and the tokens they give.
constexpr UserValue kUserValues[] = {
    {"APPDATA", "%APPDATA%"},
    {"STARTUP", "%STARTUP%"},
    {"COOKIES", "%COOKIES%"},
    {"DESKTOP", "%DESKTOPDIRECTORY%"},
    {"PROGRAMS", "%PROGRAMS%"},
    {"FAVORITES", "%FAVORITES%"},
    {"START MENU", "%STARTMENU%"},
    {"LOCAL APPDATA", "%LOCAL_APPDATA%"},
    {"LOCAL SETTINGS", "%LOCAL_SETTINGS%"},
    {"ALTSTARTUP", "%ALTSTARTUP%"},
};

// The texts must be upper case because they are searched for in an upper-cased copy of the path.
// Each ends in a backslash, which is replaced along with the alias and so has to be put back after
// the folder.
struct Alias {
  const char* text;
  const char* token;
};

constexpr Alias kAliases[] = {
    {"%SYSTEMDIRECTORY%\\", "%SYSTEM%"},
    {"%SYSTEMROOT%\\", "%WINDOWS%"},
    {"%WINDIR%\\", "%WINDOWS%"},
};

// Gives -1 on failure, which is below kFirstVistaType, so an unreadable version takes the branches
// for systems before Vista.
int ExactPlatformType() {
  int type = -1;
  if (SysInfoUtils::GetExactPlatformType(&type, nullptr) != 0) type = -1;
  return type;
}

// The system drive found for the machine in force: a new machine root finds it again.
std::mutex gSystemDriveMutex;
unsigned gSystemDriveGeneration = 0;
// The string is allocated once and never destroyed, so a pointer from GetSystemDrive does not
// dangle while other static objects are torn down at exit.
std::string& SystemDriveText() {
  static auto* const text = new std::string;
  return *text;
}

}  // namespace

SystemData::SystemData() { ClearMembers(); }

// The qualified name fixes the call to this class's Clear; an override in a derived class is out
// of reach once that part of the object is gone.
SystemData::~SystemData() { SystemData::Clear(); }

void SystemData::ClearMembers() {
  tokenMap_.clear();
  folderIndex_.clear();
  emptyText_.clear();
  allUsers_ = true;
}

bool SystemData::Clear() {
  for (auto& entry : tokenMap_) entry.second.clear();
  for (auto& entry : folderIndex_) entry.second.clear();
  ClearMembers();
  return true;
}

// The order matters in two places: the Windows folder must be known before the download default is
// built from it, and the users' keys must be read before the Startup folders can stand in for
// missing alternate ones. Calling it again without Clear adds to what the maps already hold.
bool SystemData::Initialize() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  int platformType = -1;
  const DWORD folderType =
      SysInfoUtils::GetPlatformType(&platformType) == 0 && platformType == 1 ? SHGFP_TYPE_CURRENT : SHGFP_TYPE_DEFAULT;
  const int exactType = ExactPlatformType();
  const bool vista = exactType >= kFirstVistaType;

  auto shell = [&](int csidl) {
    std::string folder;
    SysInfoUtils::GetSystemSpecialFolderLoc(csidl, false, folderType, folder);
    return folder;
  };
  // Records the folder and gives it back as stored (upper-cased).
  auto add = [&](const char* token, std::string folder) {
    // AddSpecialFolder changes its argument in place, so the by-value copy comes back upper-cased;
    // an empty folder is not recorded and comes back empty.
    AddSpecialFolder(token, folder);
    return folder;
  };
  // A shell folder, else the value of the machine's shell-folders key.
  auto shellOrRegistry = [&](const char* token, int csidl, const char* valueName) {
    std::string folder = shell(csidl);
    if (folder.empty() && !RegistryUtils::GetFolderValue(HKEY_LOCAL_MACHINE, kShellFolders, valueName, folder))
      folder.clear();
    return add(token, folder);
  };

  add("%SYSTEM%", shell(CSIDL_SYSTEM));
  // Adds to the token's set instead of replacing the first folder. Where both lookups give the
  // same folder, the pair is kept once.
  add("%SYSTEM%", shell(CSIDL_SYSTEMX86));
  const std::string windows = add("%WINDOWS%", shell(CSIDL_WINDOWS));
  add("%PROGRAM_FILES%", shell(CSIDL_PROGRAM_FILES));
  add("%PROGRAM_FILES%", shell(CSIDL_PROGRAM_FILESX86));
  add("%COMMON_STARTUP%", shell(CSIDL_COMMON_STARTUP));
  add("%COMMON_STARTMENU%", shell(CSIDL_COMMON_STARTMENU));
  add("%COMMON_PROGRAMS%", shell(CSIDL_COMMON_PROGRAMS));
  add("%COMMON_FAVORITES%", shell(CSIDL_COMMON_FAVORITES));
  {
    std::string download;
    // The second key is read only when the first gives no folder, and the default is built only
    // when both fail: C:\WINDOWS gives C:\WINDOWS\DOWNLOADED PROGRAM FILES.
    if (!RegistryUtils::GetFolderValue(HKEY_LOCAL_MACHINE, kInternetSettings, "ACTIVEXCACHE", download) &&
        !RegistryUtils::GetFolderValue(HKEY_LOCAL_MACHINE, kActiveXCache, "0", download)) {
      // Without a Windows folder there is no default to fall back on.
      download = windows.empty() ? std::string() : windows + "\\DOWNLOADED PROGRAM FILES";
    }
    add("%DOWNLOAD_PROGRAM_FILES%", download);
  }
  shellOrRegistry("%COMMMON_ALTSTARTUP%", CSIDL_COMMON_ALTSTARTUP, "COMMON STARTUP");
  shellOrRegistry("%COMMON_DESKTOPDIRECTORY%", CSIDL_COMMON_DESKTOPDIRECTORY, "COMMON DESKTOP");
  const std::string commonAppData = shellOrRegistry("%COMMON_APPDATA%", CSIDL_COMMON_APPDATA, "COMMON APPDATA");
  // From Vista on, the common application data folder is itself recorded as the all-users profile.
  // Earlier it lies one level below: C:\DOCUMENTS AND SETTINGS\ALL USERS\APPLICATION DATA gives
  // C:\DOCUMENTS AND SETTINGS\ALL USERS. The test for a backslash past index 3 keeps a drive root
  // from being recorded as a profile.
  if (vista) {
    add("%ALLUSERSPROFILE%", commonAppData);
    const struct {
      const GUID* id;
      const char* token;
    } known[] = {
        {&FOLDERID_ProgramFiles, "%PROGRAM_FILES%"},
        {&FOLDERID_ProgramFilesX86, "%PROGRAM_FILES%"},
        {&FOLDERID_ProgramFilesX64, "%PROGRAM_FILES%"},
        {&FOLDERID_System, "%SYSTEM%"},
        {&FOLDERID_SystemX86, "%SYSTEM%"},
        {&FOLDERID_Public, "%ALLUSERSPROFILE%"},
    };
    for (const auto& entry : known) {
      std::string folder;
      if (SysInfoUtils::GetKnownFolderLoc(*entry.id, folder) == 0) add(entry.token, folder);
    }
  } else {
    const std::size_t slash = commonAppData.rfind('\\');
    if (slash != std::string::npos && slash > 3) add("%ALLUSERSPROFILE%", commonAppData.substr(0, slash));
  }

  RegUserKeys users;
  users.Init(HKEY_CURRENT_USER, kShellFolders, {.allUsers = allUsers_, .onlyExisting = true});
  for (const auto& [keyPath, hive] : users.keys) {
    int cbResult = 1;
    // A failed walk is logged and the loop goes on, so one user's unreadable key does not cost the
    // others their folders.
    if (RegistryUtils::RecursiveRegistryWalkThru(
            hive, keyPath.c_str(),
            {.cbResult = &cbResult, .cbData = this, .onValue = &RecursiveUserShellRegValueFoundCb}) != 0) {
      trace.LogError("%s: RecursiveRegistryWalkThru failed", kName);
    }
  }
  // Without any user's own value the Startup folders stand in; the reverse index is left
  // alone, so abbreviation never gives "%ALTSTARTUP%" for them.
  const auto alternate = tokenMap_.find("%ALTSTARTUP%");
  const auto startup = tokenMap_.find("%STARTUP%");
  if ((alternate == tokenMap_.end() || alternate->second.empty()) && startup != tokenMap_.end() &&
      !startup->second.empty()) {
    // Copies the whole set, one entry per Startup folder. Inserting into a std::map leaves the
    // startup iterator valid.
    tokenMap_["%ALTSTARTUP%"] = startup->second;
  }
  return true;
}

// Runs once per registry value, with the SystemData being filled in cbData. Values that are
// unsuitable, unknown or cannot be expanded are skipped with 1, the same result as for a recorded
// one; 0 is returned only when cbData is null.
int SystemData::RecursiveUserShellRegValueFoundCb(HKEY /*hive*/, const char* /*keyPath*/, const char* valueName,
                                                  DWORD type, const BYTE* data, DWORD size, int* cbResult,
                                                  void* cbData) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  auto* self = static_cast<SystemData*>(cbData);
  if (self == nullptr) {
    trace.LogError("%s: cbData pointer is NULL", kName);
    if (cbResult != nullptr) *cbResult = 0;
    return 0;
  }
  if (type != REG_SZ || valueName == nullptr || *valueName == '\0' || size == 0 || data == nullptr) return 1;
  const char* token = nullptr;
  for (const UserValue& entry : kUserValues) {
    if (platform::EqualsNoCase(valueName, entry.valueName)) token = entry.token;
  }
  if (token == nullptr) return 1;
  std::string folder;
  if (SysInfoUtils::ResolveAbrevEnvironmentString(RegistryUtils::TextUpToNul(data, size).c_str(), folder) != 0)
    return 1;
  const int exactType = ExactPlatformType();
  const bool vista = exactType >= kFirstVistaType;
  if (std::string_view(token) == "%APPDATA%") {
    // The profile folder holds the roaming folder: one level up before Vista
    // (PROFILE\Application Data), two from Vista on (PROFILE\AppData\Roaming).
    std::string profile;
    const std::size_t last = folder.rfind('\\');
    // From Vista on, C:\USERS\U\APPDATA\ROAMING has its last backslash at 18 and the one before at
    // 10, so the first 10 characters, C:\USERS\U, are the profile. When the path is too shallow,
    // profile stays empty and AddSpecialFolder ignores it.
    if (last != std::string::npos && last > 3) {
      if (!vista) {
        profile = folder.substr(0, last);
      } else {
        const std::size_t before = folder.rfind('\\', last - 1);
        if (before != std::string::npos && before > 3) profile = folder.substr(0, before);
      }
    }
    self->AddSpecialFolder("%PROFILE%", profile);
  }
  // From Vista on the local application data folder also serves as the local settings folder, so
  // one value feeds both tokens.
  if (std::string_view(token) == "%LOCAL_APPDATA%" && vista) {
    std::string local = folder;
    self->AddSpecialFolder("%LOCAL_SETTINGS%", local);
  }
  self->AddSpecialFolder(token, folder);
  return 1;
}

// Both maps are written together so that expansion and abbreviation agree. Upper-casing comes
// first because the folder becomes a key that is later searched for in upper-cased paths. Empty
// folders must stay out: an empty text is found at position 0 of any path.
void SystemData::AddSpecialFolder(const char* token, std::string& folder) {
  if (token == nullptr || folder.empty()) return;
  folder = platform::ToUpperAscii(folder);
  folderIndex_[folder].emplace(token, std::string());
  tokenMap_[token].emplace(folder, std::string());
}

// With two system folders known, "%SYSTEM%\a.sys" gives C:\WINDOWS\SYSTEM32\A.SYS and
// C:\WINDOWS\SYSWOW64\A.SYS. Expanded paths are upper-cased throughout, while a path without a
// known token keeps its own spelling. A null path gives an empty list.
void SystemData::GetExpandedPaths(const char* path, std::list<std::string>& paths) {
  paths.clear();
  if (path == nullptr) return;
  const std::string upper = platform::ToUpperAscii(path);
  for (const auto& [token, folders] : tokenMap_) {
    if (token.empty() || folders.empty()) continue;
    const std::size_t at = upper.find(token);
    if (at == std::string::npos) continue;
    for (const auto& folder : folders) {
      std::string expanded = upper;
      expanded.replace(at, token.size(), folder.first);
      paths.push_back(std::move(expanded));
    }
    break;  // a second token in the same path stays as it is
  }
  if (paths.empty()) paths.emplace_back(path);
}

void SystemData::GetAbbreviatedPaths(const char* path, std::list<std::string>& paths) {
  paths.clear();
  if (path == nullptr) return;
  const std::string_view original(path);
  // Folders are kept upper-cased: one upper-cased copy finds them without regard to case,
  // at the same positions as in the path.
  const std::string upper = platform::ToUpperAscii(original);
  // Walking backwards puts a folder before its own parents, since a longer text sorts after its
  // prefix. For c:\windows\system32\a.sys the result is "%SYSTEM%\a.sys", then
  // "%WINDOWS%\system32\a.sys"; the remainder keeps its case.
  for (auto it = folderIndex_.rbegin(); it != folderIndex_.rend(); ++it) {
    const std::string& folder = it->first;
    if (folder.empty() || it->second.empty()) continue;
    const std::size_t at = upper.find(folder);
    if (at == std::string::npos) continue;
    for (const auto& token : it->second) {
      std::string abbreviated(original);
      abbreviated.replace(at, folder.size(), token.first);
      if (!platform::EqualsNoCase(abbreviated, original)) paths.push_back(std::move(abbreviated));
    }
  }
  if (paths.empty()) paths.emplace_back(original);
}

void SystemData::GetSpecialFolderList(const char* token, TextSet& folders) {
  folders.clear();
  if (token == nullptr) return;
  const auto it = tokenMap_.find(token);
  if (it != tokenMap_.end()) folders = it->second;
}

const char* SystemData::GetSpecialFolder(const char* token) {
  if (token == nullptr) return emptyText_.c_str();
  const auto it = tokenMap_.find(token);
  if (it == tokenMap_.end() || it->second.empty()) return emptyText_.c_str();
  // First means lowest in byte order, not first recorded: SYSTEM32 comes before SYSWOW64. The
  // pointer refers to the map's own key, hence its limited lifetime.
  return it->second.begin()->first.c_str();
}

void SystemData::ResolveImagePath(std::string& path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (platform::Utf16Length(path) < 3) return;
  if (const std::size_t at = path.find("\\??\\"); at != std::string::npos) path.erase(at, 4);
  if (!path.empty() && path[0] == '%') ExpandSystemRootTokens(path);
  // Only a path without a drive is searched for; a full path to a file that does not exist passes
  // through unchanged. A leading backslash is dropped so that joining does not double it, and the
  // Windows folder is tried first: SYSTEM32\A.EXE becomes C:\WINDOWS\SYSTEM32\A.EXE.
  if (!FileUtils::CheckFileExistsStr(path) && path.find(":\\") == std::string::npos) {
    const std::string relative = !path.empty() && path[0] == '\\' ? path.substr(1) : path;
    std::string found;
    for (const char* token : {"%WINDOWS%", "%SYSTEM%"}) {
      const std::string folder = GetSpecialFolder(token);
      if (folder.empty()) continue;  // no such folder here: not the drive's root either
      const std::string candidate = folder + "\\" + relative;
      if (FileUtils::CheckFileExistsStr(candidate)) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) trace.LogDebug("%s: <%s> found in neither folder\n", kName, relative);
    path = found;
  }
  if (path.find('~') != std::string::npos) {
    // The copy keeps the input intact while path receives the output.
    const std::string shortPath = path;
    // A short form with no long one names nothing: empty, as when neither folder held it.
    if (!FileUtils::GetFileLongPath(shortPath.c_str(), path)) path.clear();
  }
}

void SystemData::ExpandSystemRootTokens(std::string& path) {
  if (path.empty() || path.find('%') == std::string::npos) return;
  // Service ImagePaths spell the aliases in any case ("%SystemRoot%\...").
  const std::string upper = platform::ToUpperAscii(path);
  for (const Alias& alias : kAliases) {
    // Upper-casing ASCII keeps the length, so a position found in the copy fits the path too.
    // "%SystemRoot%\a.exe" has 13 characters replaced and becomes C:\WINDOWS\a.exe. The first
    // alias found ends the search, even when its folder is unknown and the path stays as it was.
    const std::size_t at = upper.find(alias.text);
    if (at == std::string::npos) continue;
    const std::string folder = GetSpecialFolder(alias.token);
    if (!folder.empty()) path.replace(at, std::string_view(alias.text).size(), folder + "\\");
    return;
  }
}

const char* SystemData::GetSystemDrive() {
  std::lock_guard lock(gSystemDriveMutex);
  std::string& drive = SystemDriveText();
  // A changed generation means the kept drive belongs to another machine root. The text is
  // rewritten in place, so a pointer returned earlier sees the new content or may become invalid.
  if (gSystemDriveGeneration != platform::MachineGeneration()) {
    gSystemDriveGeneration = platform::MachineGeneration();
    drive.clear();
  }
  if (drive.empty()) {
    std::string expanded;
    SysInfoUtils::ResolveAbrevEnvironmentString("%SystemDrive%", expanded);
    // An undefined variable comes back as its own reference, upper-cased by the expansion, hence
    // the comparison without regard to case. That and a failed expansion both give C:, so the
    // result is never empty.
    drive = expanded.empty() || platform::EqualsNoCase(expanded, "%SystemDrive%") ? std::string("C:") : expanded;
  }
  return drive.c_str();
}
