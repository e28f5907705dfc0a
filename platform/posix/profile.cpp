/*
 * Builds the description of a simulated Windows machine from a text file named "profile" under the
 * machine root, and answers folder and environment lookups from it. Build reads the sections,
 * picks a Windows release, derives its family, and lays default folders and variables with the
 * file's overrides over them. The order counts: users need the family and Windows folder,
 * overrides must follow the default folders, and the environment is made from the folders that
 * result. CurrentProfile caches the finished, read-only profile behind a mutex and rebuilds it
 * when the machine generation changes.
 */
#include "platform/posix/profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/machine.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

// Groups releases that share a folder layout and set of variables, so the code below branches on
// this rather than on version numbers. FamilyOf puts 5.2 ("2003") with XP and 6.1 ("7") with
// Vista.
enum class Family { Win9x, Win2000, XP, Vista };

// The current user of the default machine; HKEY_CURRENT_USER shows this SID's hive.
constexpr const char* kDefaultUser = "Owner";
constexpr const char* kDefaultSid = "S-1-5-21-3623811015-3361044348-30300820-1013";
// Serves as both COMPUTERNAME and USERDOMAIN, so the user appears as a local account of this
// machine.
constexpr const char* kComputerName = "HARROWIND-PC";

// The version facts an "os" line selects. Build copies them into the profile first, and the
// "version", "platform" and "servicepack" lines then replace single fields.
struct Base {
  const char* name;
  DWORD platformId, major, minor, build;
  const char* servicePack;
};

// Build takes index 5, the "7" row, when the file names no known release, so adding or moving rows
// means checking that index. The spaces in " A " survive because the table bypasses Trim; a
// "servicepack" value read from the file loses its outer blanks.
constexpr Base kBases[] = {
    {"98", 1, 4, 10, 2222, " A "},
    {"2000", 2, 5, 0, 2195, "Service Pack 4"},
    {"XP", 2, 5, 1, 2600, "Service Pack 3"},
    {"2003", 2, 5, 2, 3790, "Service Pack 2"},
    {"Vista", 2, 6, 0, 6002, "Service Pack 2"},
    {"7", 2, 6, 1, 7601, "Service Pack 1"},
};

struct CsidlName {
  const char* name;
  int csidl;
};

// Names accepted as keys in the file. Some, such as CSIDL_DESKTOP and CSIDL_ALTSTARTUP, get no
// default path in DefaultFolders and stay empty unless the file sets them.
constexpr CsidlName kCsidlNames[] = {
    {"CSIDL_DESKTOP", CSIDL_DESKTOP},
    {"CSIDL_PROGRAMS", CSIDL_PROGRAMS},
    {"CSIDL_PERSONAL", CSIDL_PERSONAL},
    {"CSIDL_FAVORITES", CSIDL_FAVORITES},
    {"CSIDL_STARTUP", CSIDL_STARTUP},
    {"CSIDL_RECENT", CSIDL_RECENT},
    {"CSIDL_SENDTO", CSIDL_SENDTO},
    {"CSIDL_STARTMENU", CSIDL_STARTMENU},
    {"CSIDL_DESKTOPDIRECTORY", CSIDL_DESKTOPDIRECTORY},
    {"CSIDL_NETHOOD", CSIDL_NETHOOD},
    {"CSIDL_FONTS", CSIDL_FONTS},
    {"CSIDL_TEMPLATES", CSIDL_TEMPLATES},
    {"CSIDL_COMMON_STARTMENU", CSIDL_COMMON_STARTMENU},
    {"CSIDL_COMMON_PROGRAMS", CSIDL_COMMON_PROGRAMS},
    {"CSIDL_COMMON_STARTUP", CSIDL_COMMON_STARTUP},
    {"CSIDL_COMMON_DESKTOPDIRECTORY", CSIDL_COMMON_DESKTOPDIRECTORY},
    {"CSIDL_APPDATA", CSIDL_APPDATA},
    {"CSIDL_PRINTHOOD", CSIDL_PRINTHOOD},
    {"CSIDL_LOCAL_APPDATA", CSIDL_LOCAL_APPDATA},
    {"CSIDL_ALTSTARTUP", CSIDL_ALTSTARTUP},
    {"CSIDL_COMMON_ALTSTARTUP", CSIDL_COMMON_ALTSTARTUP},
    {"CSIDL_COMMON_FAVORITES", CSIDL_COMMON_FAVORITES},
    {"CSIDL_INTERNET_CACHE", CSIDL_INTERNET_CACHE},
    {"CSIDL_COOKIES", CSIDL_COOKIES},
    {"CSIDL_HISTORY", CSIDL_HISTORY},
    {"CSIDL_COMMON_APPDATA", CSIDL_COMMON_APPDATA},
    {"CSIDL_WINDOWS", CSIDL_WINDOWS},
    {"CSIDL_SYSTEM", CSIDL_SYSTEM},
    {"CSIDL_PROGRAM_FILES", CSIDL_PROGRAM_FILES},
    {"CSIDL_MYPICTURES", CSIDL_MYPICTURES},
    {"CSIDL_PROFILE", CSIDL_PROFILE},
    {"CSIDL_SYSTEMX86", CSIDL_SYSTEMX86},
    {"CSIDL_PROGRAM_FILESX86", CSIDL_PROGRAM_FILESX86},
    {"CSIDL_PROGRAM_FILES_COMMON", CSIDL_PROGRAM_FILES_COMMON},
    {"CSIDL_PROGRAM_FILES_COMMONX86", CSIDL_PROGRAM_FILES_COMMONX86},
    {"CSIDL_COMMON_TEMPLATES", CSIDL_COMMON_TEMPLATES},
    {"CSIDL_COMMON_DOCUMENTS", CSIDL_COMMON_DOCUMENTS},
    {"CSIDL_COMMON_ADMINTOOLS", CSIDL_COMMON_ADMINTOOLS},
    {"CSIDL_ADMINTOOLS", CSIDL_ADMINTOOLS},
};

struct KnownName {
  const char* name;
  const GUID* id;
};

// Does two jobs: it translates FOLDERID_ keys from the file, and it tells KnownFolder which ids
// count as known even when no path exists for them. An id added to CsidlOfKnown alone could not be
// written by name in the file.
constexpr KnownName kKnownNames[] = {
    {"FOLDERID_Windows", &FOLDERID_Windows},
    {"FOLDERID_System", &FOLDERID_System},
    {"FOLDERID_SystemX86", &FOLDERID_SystemX86},
    {"FOLDERID_ProgramFiles", &FOLDERID_ProgramFiles},
    {"FOLDERID_ProgramFilesX86", &FOLDERID_ProgramFilesX86},
    {"FOLDERID_ProgramFilesX64", &FOLDERID_ProgramFilesX64},
    {"FOLDERID_ProgramData", &FOLDERID_ProgramData},
    {"FOLDERID_Public", &FOLDERID_Public},
    {"FOLDERID_RoamingAppData", &FOLDERID_RoamingAppData},
    {"FOLDERID_LocalAppData", &FOLDERID_LocalAppData},
    {"FOLDERID_LocalAppDataLow", &FOLDERID_LocalAppDataLow},
    {"FOLDERID_Profile", &FOLDERID_Profile},
    {"FOLDERID_Desktop", &FOLDERID_Desktop},
    {"FOLDERID_Startup", &FOLDERID_Startup},
    {"FOLDERID_CommonStartup", &FOLDERID_CommonStartup},
};

// The per-user CSIDLs; every other one belongs to the machine.
bool IsUserCsidl(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_PROGRAMS:
    case CSIDL_PERSONAL:
    case CSIDL_FAVORITES:
    case CSIDL_STARTUP:
    case CSIDL_RECENT:
    case CSIDL_SENDTO:
    case CSIDL_STARTMENU:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_NETHOOD:
    case CSIDL_TEMPLATES:
    case CSIDL_APPDATA:
    case CSIDL_PRINTHOOD:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_ALTSTARTUP:
    case CSIDL_INTERNET_CACHE:
    case CSIDL_COOKIES:
    case CSIDL_HISTORY:
    case CSIDL_MYPICTURES:
    case CSIDL_PROFILE:
    case CSIDL_ADMINTOOLS: return true;
    // Also reached by numbers without a name in kCsidlNames, since CsidlOfKey accepts any up to
    // 0xFF; a path given for one in [folders] is stored for the machine.
    default: return false;
  }
}

// The CSIDL a known folder stands for, or -1 for folders without one.
int CsidlOfKnown(const GUID& id) {
  // FOLDERID_Desktop maps to CSIDL_DESKTOPDIRECTORY, the directory on disk, because CSIDL_DESKTOP
  // means the virtual root of the shell namespace. FOLDERID_ProgramFilesX64, FOLDERID_Public and
  // FOLDERID_LocalAppDataLow have no row here and so can get a path only through the known maps.
  const struct {
    const GUID* id;
    int csidl;
  } table[] = {
      {&FOLDERID_Windows, CSIDL_WINDOWS},
      {&FOLDERID_System, CSIDL_SYSTEM},
      {&FOLDERID_SystemX86, CSIDL_SYSTEMX86},
      {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
      {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
      {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
      {&FOLDERID_RoamingAppData, CSIDL_APPDATA},
      {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
      {&FOLDERID_Profile, CSIDL_PROFILE},
      {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
      {&FOLDERID_Startup, CSIDL_STARTUP},
      {&FOLDERID_CommonStartup, CSIDL_COMMON_STARTUP},
  };
  for (const auto& entry : table) {
    if (std::memcmp(entry.id, &id, sizeof id) == 0) return entry.csidl;
  }
  return -1;
}

// Strips carriage returns as well as blanks, so a file with CRLF line ends reads the same as one
// with LF. Text of blanks alone gives an empty string.
std::string Trim(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(start, end - start));
}

// Entries keep file order and duplicates; what a repeated key means is left to the reader of the
// section. For "system" keys the last one wins.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Parses the INI-like file. The section being filled is the last one in the vector, an invariant
// that the header branch restores whenever an earlier section is reopened.
std::vector<Section> ReadSections(const std::string& path) {
  std::vector<Section> sections;
  std::ifstream in(path);
  // A file that can't be opened yields no sections, and Build then produces the full default
  // machine: release "7" with the single user Owner.
  if (!in) return sections;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    // Comment marks count only at the start of a line. A later ';' is part of the value, which
    // lists such as PATH=C:\WINDOWS;C:\TOOLS depend on.
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    // A lone "[" fails the second test, so the text has at least two characters here and size() -
    // 2 can't wrap around. "[]" gives a section with an empty name.
    if (text.front() == '[' && text.back() == ']') {
      const std::string name = Trim(text.substr(1, text.size() - 2));
      // A section named twice goes on where it left off.
      const auto same = std::find_if(sections.begin(), sections.end(),
                                     [&](const Section& section) { return EqualsNoCase(section.name, name); });
      if (same == sections.end()) {
        sections.push_back(Section{name, {}});
      } else {
        // Moves the reopened section to the back, where new entries are added, and shifts the
        // later ones forward. With A, B, C and a second [A] the order becomes B, C, A; since Build
        // creates users in section order, this also decides which user comes first.
        std::rotate(same, same + 1, sections.end());
      }
      continue;
    }
    // Splits at the first '=', so "X=a=b" gives the key "X" and the value "a=b". A line without
    // '=' is skipped.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    if (sections.empty()) sections.push_back(Section{"system", {}});  // lines before any section
    sections.back().entries.emplace_back(Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)));
  }
  return sections;
}

// Accepts the whole text or nothing and leaves value untouched on failure; the "version" and
// "platform" steps in Build rely on that to keep the release's own number.
bool ParseNumber(const std::string& text, DWORD& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: "0x409" is 1033, "1033" is decimal, and a leading
  // zero means octal, so "010" is 8 and "08" is rejected at the '8'.
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  // The range test matters where unsigned long has 64 bits; without it the cast would silently
  // drop the upper half.
  if (end == nullptr || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<DWORD>(parsed);
  return true;
}

// Takes a CSIDL_ name in any case or a plain number, so "CSIDL_APPDATA", "0x1a" and "26" can all
// serve as keys. Other text gives -1, which callers treat as "not a folder key".
int CsidlOfKey(const std::string& key) {
  for (const CsidlName& entry : kCsidlNames) {
    if (EqualsNoCase(key, entry.name)) return entry.csidl;
  }
  DWORD number = 0;
  if (ParseNumber(key, number) && number <= 0xFF) return static_cast<int>(number);
  return -1;
}

// The braced upper-case GUID of a FOLDERID_ name or of a braced GUID, else empty.
std::string KnownOfKey(const std::string& key) {
  for (const KnownName& entry : kKnownNames) {
    if (EqualsNoCase(key, entry.name)) return StringFromGUID(*entry.id);
  }
  // 38 characters are the 36 of a GUID's text form plus the two braces. The upper-casing makes the
  // key match the StringFromGUID form that KnownFolder searches for; the characters in between
  // aren't checked.
  if (key.size() == 38 && key.front() == '{' && key.back() == '}') return ToUpperAscii(key);
  return std::string();
}

// Works on the final version numbers, after the file's overrides, so "version=6.0" on an "os=XP"
// machine gives the Vista layout. An NT platform below 5.1, including major 4, falls to Win2000.
Family FamilyOf(const MachineProfile& p) {
  if (p.platformId != VER_PLATFORM_WIN32_NT) return Family::Win9x;
  if (p.major >= 6) return Family::Vista;
  if (p.major == 5 && p.minor >= 1) return Family::XP;
  return Family::Win2000;
}

// Callers use this only for the NT families; Win9x would get the "Documents and Settings" branch,
// though its folders lie under the Windows directory.
std::string ProfilesRoot(Family family, const std::string& drive) {
  return drive + (family == Family::Vista ? "\\Users" : "\\Documents and Settings");
}

// Keeps at most one variable per name, compared without case. Replacing a value keeps the spelling
// of the name already stored, so "PATH=x" in the file changes the default "Path" without renaming
// it. An empty value removes the variable, or adds nothing if there is none.
void SetEnv(MachineProfile& p, std::string_view name, std::string value) {
  for (auto it = p.environment.begin(); it != p.environment.end(); ++it) {
    if (EqualsNoCase(it->first, name)) {
      if (value.empty()) {
        // Erasing invalidates the iterator, so the loop must not go on; the return below ends it
        // at once.
        p.environment.erase(it);
      } else {
        it->second = std::move(value);
      }
      return;
    }
  }
  if (!value.empty()) p.environment.emplace_back(std::string(name), std::move(value));
}

// Uses the empty string for "no such folder". A plain find is used because the profile is const
// for its readers and operator[] would add entries.
std::string Folder(const std::map<int, std::string>& folders, int csidl) {
  const auto it = folders.find(csidl);
  return it == folders.end() ? std::string() : it->second;
}

// Fills the default paths for the machine and for every user, not just the current one. It needs
// p.windows, p.system and each user's folder to be set, and must run before the file's folder
// lines are applied, since it assigns without looking at what is there.
void DefaultFolders(MachineProfile& p, Family family) {
  const std::string& w = p.windows;
  // Build guarantees at least three characters in p.windows, so this is the drive part: "D:\WIN"
  // gives "D:", and Program Files and the shared folders follow to that drive.
  const std::string drive = w.substr(0, 2);
  const std::string pf = drive + "\\Program Files";
  auto& m = p.csidl;
  m[CSIDL_WINDOWS] = w;
  m[CSIDL_SYSTEM] = p.system;
  m[CSIDL_SYSTEMX86] = p.system;
  m[CSIDL_FONTS] = w + "\\Fonts";
  m[CSIDL_PROGRAM_FILES] = pf;
  m[CSIDL_PROGRAM_FILES_COMMON] = pf + "\\Common Files";
  // Win9x gets no x86 entries, so asking for them there gives an empty path. On the NT families
  // they equal the plain ones, in line with the x86 processor set in DefaultEnvironment.
  if (family != Family::Win9x) {
    m[CSIDL_PROGRAM_FILESX86] = pf;
    m[CSIDL_PROGRAM_FILES_COMMONX86] = pf + "\\Common Files";
  }
  std::string common;  // the all-users folder before Vista
  switch (family) {
    case Family::Win9x: common = w + "\\All Users"; break;
    case Family::Win2000:
    case Family::XP: common = ProfilesRoot(family, drive) + "\\All Users"; break;
    case Family::Vista: break;
  }
  if (family == Family::Vista) {
    const std::string data = drive + "\\ProgramData";
    const std::string menu = data + "\\Microsoft\\Windows\\Start Menu";
    const std::string pub = ProfilesRoot(family, drive) + "\\Public";
    m[CSIDL_COMMON_APPDATA] = data;
    m[CSIDL_COMMON_STARTMENU] = menu;
    m[CSIDL_COMMON_PROGRAMS] = menu + "\\Programs";
    m[CSIDL_COMMON_STARTUP] = menu + "\\Programs\\Startup";
    m[CSIDL_COMMON_ADMINTOOLS] = menu + "\\Programs\\Administrative Tools";
    m[CSIDL_COMMON_TEMPLATES] = data + "\\Microsoft\\Windows\\Templates";
    m[CSIDL_COMMON_DESKTOPDIRECTORY] = pub + "\\Desktop";
    m[CSIDL_COMMON_DOCUMENTS] = pub + "\\Documents";
    // The public folder has no CSIDL of its own, so it is stored under its GUID, where KnownFolder
    // looks before trying a CSIDL. FOLDERID_LocalAppDataLow is handled the same way for each user.
    p.known[StringFromGUID(FOLDERID_Public)] = pub;
  } else {
    const std::string startup = family == Family::Win9x ? "\\StartUp" : "\\Startup";
    m[CSIDL_COMMON_APPDATA] = common + "\\Application Data";
    m[CSIDL_COMMON_STARTMENU] = common + "\\Start Menu";
    m[CSIDL_COMMON_PROGRAMS] = common + "\\Start Menu\\Programs";
    m[CSIDL_COMMON_STARTUP] = common + "\\Start Menu\\Programs" + startup;
    m[CSIDL_COMMON_DESKTOPDIRECTORY] = common + "\\Desktop";
    m[CSIDL_COMMON_FAVORITES] = common + "\\Favorites";
    if (family != Family::Win9x) {
      m[CSIDL_COMMON_ADMINTOOLS] = common + "\\Start Menu\\Programs\\Administrative Tools";
      m[CSIDL_COMMON_TEMPLATES] = common + "\\Templates";
      m[CSIDL_COMMON_DOCUMENTS] = common + "\\Documents";
    }
  }
  for (UserProfile& user : p.users) {
    auto& u = user.csidl;
    const std::string& f = user.folder;
    // On Win9x these paths come from the Windows directory and drive, not from the user's folder,
    // so all users share them. CSIDL_PROFILE and CSIDL_ADMINTOOLS stay unset.
    if (family == Family::Win9x) {
      u[CSIDL_DESKTOPDIRECTORY] = w + "\\Desktop";
      u[CSIDL_PERSONAL] = drive + "\\My Documents";
      u[CSIDL_MYPICTURES] = drive + "\\My Documents\\My Pictures";
      u[CSIDL_FAVORITES] = w + "\\Favorites";
      u[CSIDL_STARTMENU] = w + "\\Start Menu";
      u[CSIDL_PROGRAMS] = w + "\\Start Menu\\Programs";
      u[CSIDL_STARTUP] = w + "\\Start Menu\\Programs\\StartUp";
      u[CSIDL_RECENT] = w + "\\Recent";
      u[CSIDL_SENDTO] = w + "\\SendTo";
      u[CSIDL_NETHOOD] = w + "\\NetHood";
      u[CSIDL_PRINTHOOD] = w + "\\PrintHood";
      u[CSIDL_TEMPLATES] = w + "\\ShellNew";
      u[CSIDL_APPDATA] = w + "\\Application Data";
      u[CSIDL_LOCAL_APPDATA] = w + "\\Local Settings\\Application Data";
      u[CSIDL_INTERNET_CACHE] = w + "\\Temporary Internet Files";
      u[CSIDL_COOKIES] = w + "\\Cookies";
      u[CSIDL_HISTORY] = w + "\\History";
    } else if (family == Family::Vista) {
      const std::string roaming = f + "\\AppData\\Roaming";
      const std::string local = f + "\\AppData\\Local";
      const std::string shell = roaming + "\\Microsoft\\Windows";
      u[CSIDL_PROFILE] = f;
      u[CSIDL_DESKTOPDIRECTORY] = f + "\\Desktop";
      u[CSIDL_PERSONAL] = f + "\\Documents";
      u[CSIDL_MYPICTURES] = f + "\\Pictures";
      u[CSIDL_FAVORITES] = f + "\\Favorites";
      u[CSIDL_STARTMENU] = shell + "\\Start Menu";
      u[CSIDL_PROGRAMS] = shell + "\\Start Menu\\Programs";
      u[CSIDL_STARTUP] = shell + "\\Start Menu\\Programs\\Startup";
      u[CSIDL_ADMINTOOLS] = shell + "\\Start Menu\\Programs\\Administrative Tools";
      u[CSIDL_RECENT] = shell + "\\Recent";
      u[CSIDL_SENDTO] = shell + "\\SendTo";
      u[CSIDL_NETHOOD] = shell + "\\Network Shortcuts";
      u[CSIDL_PRINTHOOD] = shell + "\\Printer Shortcuts";
      u[CSIDL_TEMPLATES] = shell + "\\Templates";
      u[CSIDL_COOKIES] = shell + "\\Cookies";
      u[CSIDL_APPDATA] = roaming;
      u[CSIDL_LOCAL_APPDATA] = local;
      u[CSIDL_INTERNET_CACHE] = local + "\\Microsoft\\Windows\\Temporary Internet Files";
      u[CSIDL_HISTORY] = local + "\\Microsoft\\Windows\\History";
      user.known[StringFromGUID(FOLDERID_LocalAppDataLow)] = f + "\\AppData\\LocalLow";
    } else {
      u[CSIDL_PROFILE] = f;
      u[CSIDL_DESKTOPDIRECTORY] = f + "\\Desktop";
      u[CSIDL_PERSONAL] = f + "\\My Documents";
      u[CSIDL_MYPICTURES] = f + "\\My Documents\\My Pictures";
      u[CSIDL_FAVORITES] = f + "\\Favorites";
      u[CSIDL_STARTMENU] = f + "\\Start Menu";
      u[CSIDL_PROGRAMS] = f + "\\Start Menu\\Programs";
      u[CSIDL_STARTUP] = f + "\\Start Menu\\Programs\\Startup";
      u[CSIDL_ADMINTOOLS] = f + "\\Start Menu\\Programs\\Administrative Tools";
      u[CSIDL_RECENT] = f + "\\Recent";
      u[CSIDL_SENDTO] = f + "\\SendTo";
      u[CSIDL_NETHOOD] = f + "\\NetHood";
      u[CSIDL_PRINTHOOD] = f + "\\PrintHood";
      u[CSIDL_TEMPLATES] = f + "\\Templates";
      u[CSIDL_COOKIES] = f + "\\Cookies";
      u[CSIDL_APPDATA] = f + "\\Application Data";
      u[CSIDL_LOCAL_APPDATA] = f + "\\Local Settings\\Application Data";
      u[CSIDL_INTERNET_CACHE] = f + "\\Local Settings\\Temporary Internet Files";
      u[CSIDL_HISTORY] = f + "\\Local Settings\\History";
    }
    if (family == Family::Vista) {
      // On Vista and later the common favorites are the user's.
      u[CSIDL_COMMON_FAVORITES] = u[CSIDL_FAVORITES];
    }
  }
}

// Must run after the current user is chosen and the folder overrides are applied: APPDATA,
// ProgramFiles and others are read back from the folder maps, so a changed folder shows up in its
// variable too. The file's [environment] lines come later and have the last word.
void DefaultEnvironment(MachineProfile& p, Family family) {
  const std::string& w = p.windows;
  const UserProfile& user = p.CurrentUser();
  // The user's own path wins over the machine's, the same rule as in CsidlFolder.
  auto folder = [&](int csidl) {
    const std::string found = Folder(user.csidl, csidl);
    return found.empty() ? Folder(p.csidl, csidl) : found;
  };
  if (family == Family::Win9x) {
    SetEnv(p, "TMP", w + "\\TEMP");
    SetEnv(p, "TEMP", w + "\\TEMP");
    SetEnv(p, "PROMPT", "$p$g");
    SetEnv(p, "winbootdir", w);
    SetEnv(p, "COMSPEC", w + "\\COMMAND.COM");
    SetEnv(p, "PATH", w + ";" + w + "\\COMMAND");
    SetEnv(p, "windir", w);
    return;
  }
  const std::string drive = w.substr(0, 2);
  const std::string local = folder(CSIDL_LOCAL_APPDATA);
  SetEnv(p, "ALLUSERSPROFILE",
         family == Family::Vista ? folder(CSIDL_COMMON_APPDATA) : ProfilesRoot(family, drive) + "\\All Users");
  SetEnv(p, "APPDATA", folder(CSIDL_APPDATA));
  SetEnv(p, "CommonProgramFiles", folder(CSIDL_PROGRAM_FILES_COMMON));
  SetEnv(p, "COMPUTERNAME", kComputerName);
  SetEnv(p, "ComSpec", p.system + "\\cmd.exe");
  SetEnv(p, "HOMEDRIVE", user.folder.substr(0, 2));
  // Splits the profile folder after the drive: "C:\Users\Owner" gives HOMEDRIVE "C:" and HOMEPATH
  // "\Users\Owner". A bare "C:" gives "\", because SetEnv would drop an empty value.
  SetEnv(p, "HOMEPATH", user.folder.size() > 2 ? user.folder.substr(2) : std::string("\\"));
  if (family == Family::Vista) SetEnv(p, "LOCALAPPDATA", local);
  SetEnv(p, "NUMBER_OF_PROCESSORS", "2");
  SetEnv(p, "OS", "Windows_NT");
  SetEnv(p, "Path", p.system + ";" + w + ";" + p.system + "\\Wbem");
  SetEnv(p, "PATHEXT",
         family == Family::Vista ? ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"
                                 : ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH");
  SetEnv(p, "PROCESSOR_ARCHITECTURE", "x86");
  if (family == Family::Vista) SetEnv(p, "ProgramData", folder(CSIDL_COMMON_APPDATA));
  SetEnv(p, "ProgramFiles", folder(CSIDL_PROGRAM_FILES));
  if (family == Family::Vista) SetEnv(p, "PUBLIC", ProfilesRoot(family, drive) + "\\Public");
  SetEnv(p, "SystemDrive", drive);
  SetEnv(p, "SystemRoot", w);
  // On Vista this follows the local application data folder, including an override from the file;
  // on the earlier NT families it hangs directly off the profile folder.
  const std::string temp = family == Family::Vista ? local + "\\Temp" : user.folder + "\\Local Settings\\Temp";
  SetEnv(p, "TEMP", temp);
  SetEnv(p, "TMP", temp);
  SetEnv(p, "USERDOMAIN", kComputerName);
  SetEnv(p, "USERNAME", user.name);
  SetEnv(p, "USERPROFILE", user.folder);
  SetEnv(p, "windir", w);
}

// Stores one folder line in the maps of a user or of the machine. A key that is neither a known
// folder nor a CSIDL is ignored, which lets [user ...] sections mix folder lines with "sid" and
// "profile".
void ApplyFolder(std::map<int, std::string>& csidl, std::map<std::string, std::string>& known, const std::string& key,
                 const std::string& value) {
  const std::string id = KnownOfKey(key);
  if (!id.empty()) {
    // An empty value is kept here, unlike in the CSIDL map: KnownFolder then finds the entry and
    // reports a known folder without a path instead of falling back to the CSIDL.
    known[id] = value;
    return;
  }
  const int number = CsidlOfKey(key);
  if (number < 0) return;
  if (value.empty()) {
    // Removing a user's entry makes lookups fall back to the machine's entry for that number, if
    // there is one.
    csidl.erase(number);
  } else {
    csidl[number] = value;
  }
}

std::shared_ptr<const MachineProfile> Build(const std::string& root) {
  auto profile = std::make_shared<MachineProfile>();
  MachineProfile& p = *profile;
  const std::vector<Section> sections = ReadSections(root + "/profile");
  auto find = [&](const char* sectionName) -> const Section* {
    for (const Section& section : sections) {
      if (EqualsNoCase(section.name, sectionName)) return &section;
    }
    return nullptr;
  };
  const Section* system = find("system");
  // Goes through all entries without stopping, so the last of several equal keys counts. The
  // pointer stays valid because sections isn't changed after it is read.
  auto value = [&](const char* key) -> const std::string* {
    if (system == nullptr) return nullptr;
    const std::string* found = nullptr;
    for (const auto& [name, text] : system->entries) {
      if (EqualsNoCase(name, key)) found = &text;
    }
    return found;
  };
  const Base* base = &kBases[5];
  if (const std::string* os = value("os")) {
    for (const Base& candidate : kBases) {
      if (EqualsNoCase(*os, candidate.name)) base = &candidate;
    }
  }
  p.platformId = base->platformId;
  p.major = base->major;
  p.minor = base->minor;
  p.build = base->build;
  p.servicePack = base->servicePack;
  if (const std::string* text = value("version")) {
    // Starts from the release's numbers so that missing or unreadable parts keep them. With os=XP,
    // "5.2" gives 5.2.2600: the second pass sets start past the end and the loop stops before the
    // build.
    DWORD parts[3] = {p.major, p.minor, p.build};
    std::size_t start = 0;
    for (int i = 0; i < 3 && start <= text->size(); ++i) {
      const std::size_t dot = std::min(text->find('.', start), text->size());
      ParseNumber(text->substr(start, dot - start), parts[i]);
      start = dot + 1;
    }
    p.major = parts[0];
    p.minor = parts[1];
    p.build = parts[2];
  }
  if (const std::string* text = value("platform")) ParseNumber(*text, p.platformId);
  if (const std::string* text = value("servicepack")) p.servicePack = *text;
  if (const std::string* text = value("language")) {
    DWORD language = 0;
    // A language id has 16 bits; a larger or unreadable number leaves the profile's initial
    // language in place.
    if (ParseNumber(*text, language) && language <= 0xFFFF) p.language = static_cast<LANGID>(language);
  }
  // Splits a comma-separated list, drops blank items and stores the rest in upper case: "foo,
  // ,Bar" adds FOO and BAR.
  if (const std::string* text = value("missing_exports")) {
    std::size_t start = 0;
    while (start <= text->size()) {
      const std::size_t comma = std::min(text->find(',', start), text->size());
      const std::string item = Trim(text->substr(start, comma - start));
      if (!item.empty()) p.missingExports.insert(ToUpperAscii(item));
      start = comma + 1;
    }
  }
  // Taken only now, when os, version and platform have all had their say; the default paths and
  // users below depend on it.
  const Family family = FamilyOf(p);
  // The drive is later cut from the first two characters, so a value too short to hold a drive and
  // a root, such as "C:", is ignored in favour of the family's default.
  if (const std::string* text = value("windows"); text != nullptr && text->size() >= 3) {
    p.windows = *text;
  } else {
    p.windows = family == Family::Win9x     ? "C:\\WINDOWS"
                : family == Family::Win2000 ? "C:\\WINNT"
                : family == Family::XP      ? "C:\\WINDOWS"
                                            : "C:\\Windows";
  }
  if (const std::string* text = value("system"); text != nullptr && !text->empty()) {
    p.system = *text;
  } else {
    p.system = p.windows + (family == Family::Win9x ? "\\SYSTEM" : "\\system32");
  }
  const std::string drive = p.windows.substr(0, 2);
  for (const Section& section : sections) {
    // Names were trimmed on reading, so a section longer than "user " with this prefix has a
    // non-empty user name after it.
    if (section.name.size() <= 5 || !EqualsNoCase(section.name.substr(0, 5), "user ")) continue;
    UserProfile user;
    user.name = Trim(section.name.substr(5));
    for (const auto& [key, text] : section.entries) {
      if (EqualsNoCase(key, "sid")) user.sid = text;
      if (EqualsNoCase(key, "profile")) user.folder = text;
    }
    p.users.push_back(std::move(user));
  }
  if (p.users.empty()) p.users.push_back(UserProfile{kDefaultUser, "", "", {}, {}});
  // Fills gaps by position: the first user without a SID gets kDefaultSid, the second gets the
  // same prefix with 1014, the third 1015. Folders must be complete here because DefaultFolders
  // builds on them.
  for (std::size_t i = 0; i < p.users.size(); ++i) {
    UserProfile& user = p.users[i];
    if (user.sid.empty()) {
      user.sid =
          i == 0 ? std::string(kDefaultSid) : "S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(1013 + i);
    }
    if (user.folder.empty()) {
      user.folder = family == Family::Win9x ? p.windows : ProfilesRoot(family, drive) + "\\" + user.name;
    }
  }
  if (const std::string* text = value("user")) {
    for (std::size_t i = 0; i < p.users.size(); ++i) {
      // A name that matches no user leaves p.current at its initial value.
      if (EqualsNoCase(p.users[i].name, *text)) p.current = i;
    }
  }
  DefaultFolders(p, family);
  if (const Section* folders = find("folders")) {
    for (const auto& [key, text] : folders->entries) {
      // A per-user number given here is the current user's.
      const int number = CsidlOfKey(key);
      if (number >= 0 && IsUserCsidl(number) && KnownOfKey(key).empty()) {
        UserProfile& user = p.users[p.current];
        ApplyFolder(user.csidl, user.known, key, text);
      } else {
        ApplyFolder(p.csidl, p.known, key, text);
      }
    }
  }
  // A second pass over the user sections, as their folder lines would be overwritten if applied
  // before DefaultFolders. Running after [folders] also lets a user's own section win over a
  // per-user number given there.
  for (const Section& section : sections) {
    if (section.name.size() <= 5 || !EqualsNoCase(section.name.substr(0, 5), "user ")) continue;
    for (UserProfile& user : p.users) {
      if (!EqualsNoCase(user.name, Trim(section.name.substr(5)))) continue;
      for (const auto& [key, text] : section.entries) ApplyFolder(user.csidl, user.known, key, text);
    }
  }
  DefaultEnvironment(p, family);
  if (const Section* environment = find("environment")) {
    for (const auto& [name, text] : environment->entries) SetEnv(p, name, text);
  }
  return profile;
}

// The mutex guards the other two fields. The null profile, not the generation, marks the cache as
// never filled, so a first generation of 0 still triggers a build.
struct ProfileCache {
  std::mutex mutex;
  unsigned generation = 0;
  std::shared_ptr<const MachineProfile> profile;
};

ProfileCache& Cache() {
  static ProfileCache cache;
  return cache;
}

}  // namespace

// Builds while holding the lock, so concurrent callers wait for one build instead of each doing
// their own. The mutex isn't recursive: nothing called from Build may come back here. A caller's
// shared pointer keeps its old profile alive and unchanged after a rebuild replaces the cached
// one.
std::shared_ptr<const MachineProfile> CurrentProfile() {
  ProfileCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (cache.profile == nullptr || cache.generation != MachineGeneration()) {
    cache.profile = Build(MachineRoot());
    cache.generation = MachineGeneration();
  }
  return cache.profile;
}

// Looks in the current user's map first, then the machine's; an empty result means that neither
// has a path.
std::string CsidlFolder(const MachineProfile& profile, int csidl) {
  const std::string found = Folder(profile.CurrentUser().csidl, csidl);
  return found.empty() ? Folder(profile.csidl, csidl) : found;
}

// Searches from most to least specific: the user's GUID entries, the machine's, then the matching
// CSIDL. The known flag separates "no path here" from "no such folder": FOLDERID_Public on XP
// gives an empty path with known true, while an unlisted GUID gives known false.
std::string KnownFolder(const MachineProfile& profile, const GUID& id, bool& known) {
  const std::string key = StringFromGUID(id);
  known = true;
  if (auto it = profile.CurrentUser().known.find(key); it != profile.CurrentUser().known.end()) return it->second;
  if (auto it = profile.known.find(key); it != profile.known.end()) return it->second;
  const int csidl = CsidlOfKnown(id);
  if (csidl >= 0) return CsidlFolder(profile, csidl);
  known = std::any_of(std::begin(kKnownNames), std::end(kKnownNames),
                      [&](const KnownName& entry) { return std::memcmp(entry.id, &id, sizeof id) == 0; });
  return std::string();
}

// Compares names without case, as Windows does, and leaves value untouched when the variable is
// absent. The first match suffices because SetEnv keeps names unique.
bool FindEnvironment(const MachineProfile& profile, std::string_view name, std::string& value) {
  for (const auto& [key, text] : profile.environment) {
    if (EqualsNoCase(key, name)) {
      value = text;
      return true;
    }
  }
  return false;
}

}  // namespace platform
