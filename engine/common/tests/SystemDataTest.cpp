#include "engine/common/SystemData.h"

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/faults.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

using Paths = std::list<std::string>;
using Folders = SystemData::TextSet;

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

bool Contains(const Paths& paths, const std::string& path) {
  for (const std::string& p : paths) {
    if (p == path) return true;
  }
  return false;
}

Folders FolderSet(const std::vector<std::string>& folders) {
  Folders set;
  for (const std::string& folder : folders) set.emplace(folder, std::string());
  return set;
}

class SystemDataTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ResetEngineLog();
    gLines.clear();
  }
  void TearDown() override {
    ResetEngineLog();
    MachineFixture::TearDown();
  }

  Paths Expanded(const char* path) {
    Paths paths;
    data_.GetExpandedPaths(path, paths);
    return paths;
  }
  Paths Abbreviated(const char* path) {
    Paths paths;
    data_.GetAbbreviatedPaths(path, paths);
    return paths;
  }
  Folders List(const char* token) {
    Folders folders{{"stale", ""}};
    data_.GetSpecialFolderList(token, folders);
    return folders;
  }
  static void Import(const std::string& body) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n" + body), ERROR_SUCCESS);
  }
  static BOOL Collect(const WCHAR* /*tag*/, int /*level*/, const WCHAR* text) {
    gLines.push_back(platform::Utf16ToUtf8(text));
    return TRUE;
  }
  static inline std::vector<std::string> gLines;

  SystemData data_;
};

// Each user's folders on one Windows version: where the per-user tokens lead below the
// profile folder, which is the parent of APPDATA before Vista and its grandparent from
// Vista on.
struct VersionCase {
  const char* os;
  const char* profiles;
  const char* windows;
  std::vector<std::pair<const char*, const char*>> userFolders;  // token, folder below the profile
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << "Windows " << c.os; }

class SystemDataVersionTest : public SystemDataTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SystemDataVersionTest, MachineAndEveryUsersTokensExpandAndAbbreviate) {
  const VersionCase& c = GetParam();
  WriteProfile(std::string("[system]\nos = ") + c.os +
               "\n[user Ann]\nsid = S-1-5-21-7-7-7-1001\n[user Bob]\nsid = S-1-5-21-7-7-7-1002\n"
               "[user Cid]\nsid = S-1-5-21-7-7-7-1003\n");
  MakeProfileFolders();
  ASSERT_TRUE(data_.Initialize());
  const std::string windows = c.windows;

  EXPECT_EQ(List("%PROGRAM_FILES%"), FolderSet({"C:\\PROGRAM FILES"}));
  EXPECT_EQ(Expanded("%program_files%\\Foo\\bar.exe"), (Paths{"C:\\PROGRAM FILES\\FOO\\BAR.EXE"}));
  EXPECT_EQ(Abbreviated("c:\\program files\\Foo\\bar.exe"), (Paths{"%PROGRAM_FILES%\\Foo\\bar.exe"}));
  EXPECT_EQ(List("%SYSTEM%"), FolderSet({windows + "\\SYSTEM32"}));
  EXPECT_EQ(Expanded("%SYSTEM%\\drivers\\x.sys"), (Paths{windows + "\\SYSTEM32\\DRIVERS\\X.SYS"}));
  EXPECT_EQ(Abbreviated((windows + "\\system32\\x.dll").c_str()),
            (Paths{"%SYSTEM%\\x.dll", "%WINDOWS%\\system32\\x.dll"}));

  const std::vector<std::string> users = {"ANN", "BOB", "CID"};
  for (const auto& [token, below] : c.userFolders) {
    SCOPED_TRACE(token);
    std::vector<std::string> folders;
    for (const std::string& user : users) {
      const std::string profile = std::string(c.profiles) + "\\" + user;
      folders.push_back(*below == '\0' ? profile : profile + "\\" + below);
    }
    EXPECT_EQ(List(token), FolderSet(folders));
    const Paths expanded = Expanded((std::string(token) + "\\Evil.exe").c_str());
    EXPECT_EQ(expanded.size(), users.size());
    for (const std::string& folder : folders) {
      EXPECT_TRUE(Contains(expanded, folder + "\\EVIL.EXE")) << folder;
      EXPECT_TRUE(Contains(Abbreviated((folder + "\\Evil.exe").c_str()), std::string(token) + "\\Evil.exe")) << folder;
    }
  }
  // Everything of a user's profile abbreviates to "%PROFILE%" too.
  const std::string roaming = std::string(c.profiles) + "\\BOB\\" + c.userFolders.front().second;
  const Paths forms = Abbreviated((roaming + "\\x.exe").c_str());
  EXPECT_EQ(forms.front(), "%APPDATA%\\x.exe");
  EXPECT_TRUE(Contains(forms, "%PROFILE%\\" + std::string(c.userFolders.front().second) + "\\x.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SystemDataVersionTest,
    ::testing::Values(VersionCase{"XP",
                                  "C:\\DOCUMENTS AND SETTINGS",
                                  "C:\\WINDOWS",
                                  {{"%APPDATA%", "APPLICATION DATA"},
                                   {"%PROFILE%", ""},
                                   {"%STARTUP%", "START MENU\\PROGRAMS\\STARTUP"},
                                   {"%COOKIES%", "COOKIES"},
                                   {"%DESKTOPDIRECTORY%", "DESKTOP"},
                                   {"%PROGRAMS%", "START MENU\\PROGRAMS"},
                                   {"%FAVORITES%", "FAVORITES"},
                                   {"%STARTMENU%", "START MENU"},
                                   {"%LOCAL_APPDATA%", "LOCAL SETTINGS\\APPLICATION DATA"},
                                   {"%LOCAL_SETTINGS%", "LOCAL SETTINGS"}}},
                      VersionCase{"7",
                                  "C:\\USERS",
                                  "C:\\WINDOWS",
                                  {{"%APPDATA%", "APPDATA\\ROAMING"},
                                   {"%PROFILE%", ""},
                                   {"%STARTUP%", "APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\START MENU\\PROGRAMS\\STARTUP"},
                                   {"%COOKIES%", "APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\COOKIES"},
                                   {"%DESKTOPDIRECTORY%", "DESKTOP"},
                                   {"%PROGRAMS%", "APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\START MENU\\PROGRAMS"},
                                   {"%FAVORITES%", "FAVORITES"},
                                   {"%STARTMENU%", "APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\START MENU"},
                                   {"%LOCAL_APPDATA%", "APPDATA\\LOCAL"},
                                   {"%LOCAL_SETTINGS%", "APPDATA\\LOCAL"}}}),
    [](const ::testing::TestParamInfo<VersionCase>& c) { return std::string("Windows") + c.param.os; });

TEST_F(SystemDataTest, ExpansionTakesTheFirstTokenOnly) {
  std::string folder = "C:\\Program Files";
  data_.AddSpecialFolder("%PROGRAM_FILES%", folder);
  EXPECT_EQ(folder, "C:\\PROGRAM FILES");  // upper-cased in place
  folder = "C:\\Program Files (x86)";
  data_.AddSpecialFolder("%PROGRAM_FILES%", folder);
  folder = "C:\\WINDOWS";
  data_.AddSpecialFolder("%WINDOWS%", folder);
  folder = "C:\\WINDOWS\\SYSTEM32";
  data_.AddSpecialFolder("%SYSTEM%", folder);
  const struct {
    const char* path;
    Paths expanded;
  } cases[] = {
      {"%program_files%\\Foo\\bar.exe", {"C:\\PROGRAM FILES\\FOO\\BAR.EXE", "C:\\PROGRAM FILES (X86)\\FOO\\BAR.EXE"}},
      {"c:\\temp\\a.exe", {"c:\\temp\\a.exe"}},
      {"%WINDOWS%\\%SYSTEM%\\x", {"%WINDOWS%\\C:\\WINDOWS\\SYSTEM32\\X"}},  // "%SYSTEM%" comes first in token order
      {"%UNKNOWN%\\x", {"%UNKNOWN%\\x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Expanded(c.path), c.expanded) << c.path;
  EXPECT_TRUE(Expanded(nullptr).empty());
}

TEST_F(SystemDataTest, AbbreviationGivesEveryFolderDeepestFirst) {
  for (const auto& [token, text] :
       {std::pair{"%WINDOWS%", "C:\\WINDOWS"}, std::pair{"%SYSTEM%", "C:\\Windows\\System32"},
        std::pair{"%SYSTEM%", "c:\\windows\\system32"}, std::pair{"%EMPTY%", ""}}) {
    std::string folder = text;
    data_.AddSpecialFolder(token, folder);
  }
  EXPECT_EQ(List("%SYSTEM%"), FolderSet({"C:\\WINDOWS\\SYSTEM32"}));  // one pair, whatever the case
  EXPECT_EQ(List("%EMPTY%"), Folders());
  const struct {
    const char* path;
    Paths abbreviated;
  } cases[] = {
      {"c:\\windows\\system32\\x.dll", {"%SYSTEM%\\x.dll", "%WINDOWS%\\system32\\x.dll"}},
      {"C:\\Windows.old\\x.dll", {"%WINDOWS%.old\\x.dll"}},  // no separator needed after the folder
      {"D:\\x.dll", {"D:\\x.dll"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Abbreviated(c.path), c.abbreviated) << c.path;
  EXPECT_STREQ(data_.GetSpecialFolder("%SYSTEM%"), "C:\\WINDOWS\\SYSTEM32");
  EXPECT_STREQ(data_.GetSpecialFolder("%NEVER%"), "");
  EXPECT_STREQ(data_.GetSpecialFolder("%system%"), "");  // tokens are looked up exactly
  EXPECT_STREQ(data_.GetSpecialFolder(nullptr), "");
  EXPECT_TRUE(data_.Clear());
  EXPECT_STREQ(data_.GetSpecialFolder("%SYSTEM%"), "");
  EXPECT_EQ(Abbreviated("c:\\windows\\x"), (Paths{"c:\\windows\\x"}));
}

TEST_F(SystemDataTest, AltStartupFallsBackToStartupForExpansionOnly) {
  MakeProfileFolders();
  ASSERT_TRUE(data_.Initialize());
  ASSERT_FALSE(List("%STARTUP%").empty());
  EXPECT_EQ(List("%ALTSTARTUP%"), List("%STARTUP%"));
  const std::string startup = data_.GetSpecialFolder("%STARTUP%");
  const Paths forms = Abbreviated((startup + "\\run.lnk").c_str());
  EXPECT_TRUE(Contains(forms, "%STARTUP%\\run.lnk"));
  EXPECT_FALSE(Contains(forms, "%ALTSTARTUP%\\run.lnk"));

  // A user's own AltStartup folder is taken instead, and abbreviates.
  Import("[HKEY_CURRENT_USER\\" + std::string(kShellFolders) + "]\n\"AltStartup\"=\"C:\\\\Alt\"\n");
  SystemData second;
  ASSERT_TRUE(second.Initialize());
  Folders alternate;
  second.GetSpecialFolderList("%ALTSTARTUP%", alternate);
  EXPECT_EQ(alternate, FolderSet({"C:\\ALT"}));
  Paths altForms;
  second.GetAbbreviatedPaths("C:\\Alt\\run.lnk", altForms);
  EXPECT_EQ(altForms, (Paths{"%ALTSTARTUP%\\run.lnk"}));
}

TEST_F(SystemDataTest, MachineFoldersFallBackToTheRegistryWhenTheShellHasNone) {
  // No folder exists on disk, so every shell query fails; the registry still names them.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
         "\"Common Startup\"=\"C:\\\\ProgramData\\\\Start\"\n");
  ASSERT_TRUE(data_.Initialize());
  EXPECT_EQ(List("%SYSTEM%"), Folders());
  EXPECT_STREQ(data_.GetSpecialFolder("%COMMON_APPDATA%"), "C:\\PROGRAMDATA");
  EXPECT_STREQ(data_.GetSpecialFolder("%COMMMON_ALTSTARTUP%"), "C:\\PROGRAMDATA\\START");
  EXPECT_STREQ(data_.GetSpecialFolder("%COMMON_DESKTOPDIRECTORY%"), "C:\\USERS\\PUBLIC\\DESKTOP");
  EXPECT_STREQ(data_.GetSpecialFolder("%COMMON_STARTUP%"), "");  // no registry fallback for this one
  // Without a Windows folder there is no default download folder either.
  EXPECT_STREQ(data_.GetSpecialFolder("%DOWNLOAD_PROGRAM_FILES%"), "");
  // Vista and later: the all-users profile is the common application data folder.
  EXPECT_EQ(List("%ALLUSERSPROFILE%"), FolderSet({"C:\\PROGRAMDATA"}));
}

TEST_F(SystemDataTest, DownloadedProgramFilesTakesTheFirstCandidateThatGivesAFolder) {
  MakeProfileFolders();
  const std::string settings = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const struct {
    std::string reg;
    const char* folder;
  } cases[] = {
      {"", "C:\\WINDOWS\\DOWNLOADED PROGRAM FILES"},
      {settings + "\\ActiveX Cache]\n\"0\"=\"C:\\\\Cache0\"\n", "C:\\CACHE0"},
      {settings + "]\n\"ActiveXCache\"=\"\\\"%SystemDrive%\\\\Cache\\\"\"\n", "C:\\CACHE"},
  };
  for (const auto& c : cases) {
    if (!c.reg.empty()) Import(c.reg);
    SystemData data;
    ASSERT_TRUE(data.Initialize());
    EXPECT_STREQ(data.GetSpecialFolder("%DOWNLOAD_PROGRAM_FILES%"), c.folder);
  }
}

TEST_F(SystemDataTest, AUserWhoseFoldersCannotBeReadLeavesTheOthers) {
  WriteProfile("[user Ann]\nsid = S-1-5-21-7-7-7-1001\n[user Bob]\nsid = S-1-5-21-7-7-7-1002\n");
  ASSERT_EQ(platform::RegInjectFault("HKEY_USERS\\S-1-5-21-7-7-7-1002\\" + std::string(kShellFolders), 0,
                                     ERROR_ACCESS_DENIED, 0),
            ERROR_SUCCESS);
  CommonTrace::GetInstance().SetLoggerCallback(&Collect, "QDTE");
  ASSERT_TRUE(data_.Initialize());
  EXPECT_EQ(List("%APPDATA%"), FolderSet({"C:\\USERS\\ANN\\APPDATA\\ROAMING"}));
  EXPECT_TRUE(std::find(gLines.begin(), gLines.end(), "SystemData::Initialize: RecursiveRegistryWalkThru failed") !=
              gLines.end());
}

TEST_F(SystemDataTest, OnlyFolderValuesOfTheTableCount) {
  Import("[HKEY_CURRENT_USER\\" + std::string(kShellFolders) +
         "]\n"
         "\"Personal\"=\"C:\\\\Docs\"\n"                                // not a token of the table
         "\"Favorites\"=hex(2):43,00,3a,00,5c,00,46,00,00,00\n"         // not REG_SZ
         "\"Cookies\"=\"\"\n"                                           // nothing
         "\"Start Menu\"=hex(1):43,00,3a,00,5c,00,53,00,00,00,58,00\n"  // up to the first NUL
         "\"desktop\"=\"%SystemDrive%\\\\Desk\"\n");
  ASSERT_TRUE(data_.Initialize());
  EXPECT_STREQ(data_.GetSpecialFolder("%FAVORITES%"), "");
  EXPECT_STREQ(data_.GetSpecialFolder("%COOKIES%"), "");
  EXPECT_STREQ(data_.GetSpecialFolder("%STARTMENU%"), "C:\\S");
  EXPECT_STREQ(data_.GetSpecialFolder("%DESKTOPDIRECTORY%"), "C:\\DESK");
  EXPECT_EQ(List("%PERSONAL%"), Folders());
}

TEST_F(SystemDataTest, InitializingAgainAddsNothingAndClearingEmpties) {
  MakeProfileFolders();
  ASSERT_TRUE(data_.Initialize());
  const Folders appData = List("%APPDATA%");
  const Paths forms = Abbreviated("C:\\Windows\\System32\\Drivers\\x.sys");
  ASSERT_TRUE(data_.Initialize());
  EXPECT_EQ(List("%APPDATA%"), appData);
  EXPECT_EQ(Abbreviated("C:\\Windows\\System32\\Drivers\\x.sys"), forms);
  ASSERT_TRUE(data_.Clear());
  EXPECT_EQ(List("%APPDATA%"), Folders());
  ASSERT_TRUE(data_.Initialize());
  EXPECT_EQ(List("%APPDATA%"), appData);
}

TEST_F(SystemDataTest, ImagePathsBecomeFilePaths) {
  MakeProfileFolders();
  WriteHostFile("C:\\Drivers\\x.sys", "");
  WriteHostFile("C:\\Windows\\System32\\drivers\\x.sys", "");
  WriteHostFile("C:\\Windows\\System32\\y.sys", "");
  WriteHostFile("C:\\Long Folder Name\\Driver File.sys", "");
  ASSERT_TRUE(data_.Initialize());
  std::string shortPath;
  ASSERT_NE(platform::GetShortPathName("C:\\Long Folder Name\\Driver File.sys", shortPath), 0u);
  ASSERT_NE(shortPath.find('~'), std::string::npos);
  const struct {
    std::string path;
    std::string resolved;
  } cases[] = {
      {"\\??\\C:\\Drivers\\x.sys", "C:\\Drivers\\x.sys"},
      {"System32\\drivers\\x.sys", "C:\\WINDOWS\\System32\\drivers\\x.sys"},
      {"\\System32\\drivers\\x.sys", "C:\\WINDOWS\\System32\\drivers\\x.sys"},
      {"y.sys", "C:\\WINDOWS\\SYSTEM32\\y.sys"},
      {"%SYSTEMDIRECTORY%\\Y.SYS", "C:\\WINDOWS\\SYSTEM32\\Y.SYS"},
      {"%SystemRoot%\\System32\\drivers\\x.sys", "C:\\WINDOWS\\System32\\drivers\\x.sys"},
      {"nowhere.sys", ""},
      {"ab", "ab"},
      {shortPath, "C:\\Long Folder Name\\Driver File.sys"},
      {"C:\\NOPE~1\\X.SYS", ""},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    data_.ResolveImagePath(path);
    EXPECT_EQ(path, c.resolved) << c.path;
  }
}

TEST_F(SystemDataTest, OneAliasIsExpandedAndOnlyOnce) {
  std::string folder = "C:\\Windows";
  data_.AddSpecialFolder("%WINDOWS%", folder);
  folder = "C:\\Windows\\System32";
  data_.AddSpecialFolder("%SYSTEM%", folder);
  const struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"%SYSTEMDIRECTORY%\\a.sys", "C:\\WINDOWS\\SYSTEM32\\a.sys"},
      {"x%WINDIR%\\a %WINDIR%\\b", "xC:\\WINDOWS\\a %WINDIR%\\b"},
      {"%WINDIR%\\a %SYSTEMROOT%\\b", "%WINDIR%\\a C:\\WINDOWS\\b"},  // "%SYSTEMROOT%" is looked for first
      {"%SYSTEMROOT%", "%SYSTEMROOT%"},                               // the backslash belongs to the alias
      {"C:\\plain", "C:\\plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    data_.ExpandSystemRootTokens(path);
    EXPECT_EQ(path, c.expanded) << c.path;
  }
  // A machine without the folder keeps the alias rather than pointing at a drive's root.
  SystemData bare;
  std::string path = "%SYSTEMDIRECTORY%\\a.sys";
  bare.ExpandSystemRootTokens(path);
  EXPECT_EQ(path, "%SYSTEMDIRECTORY%\\a.sys");
}

TEST_F(SystemDataTest, SystemDriveComesFromTheEnvironmentOnce) {
  WriteProfile("[environment]\nSystemDrive =\n");
  EXPECT_STREQ(SystemData::GetSystemDrive(), "C:");
  WriteProfile("[environment]\nSystemDrive = D:\n");  // another machine: found again
  const char* drive = SystemData::GetSystemDrive();
  EXPECT_STREQ(drive, "D:");
  // Kept while the machine stays: the environment is not read again.
  platform::InjectFault("ExpandEnvironmentStrings", {}, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SystemData::GetSystemDrive(), drive);
  EXPECT_STREQ(drive, "D:");
  platform::ClearFaults();
}

}  // namespace
