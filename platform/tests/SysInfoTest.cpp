/*
 * Checks what a machine reports about itself: version numbers, folders, environment variables, the
 * exports of its shell libraries, the program's own path and the temporary folder. Most tests
 * write a profile first and then ask through the platform calls, whose answers must follow the
 * profile in force at that moment. The machine's drives decide which host folders have a Windows
 * path at all, so tests that need one add a drive. The temporary folder tests also change the
 * host's environment and file modes, and give the environment back afterwards.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

// Turns the output-parameter calls into values that can be compared directly.
class SysInfoTest : public MachineFixture {
 protected:
  static OSVERSIONINFOW Version() {
    OSVERSIONINFOW info{};
    // The call looks at this size first, so it must be filled in before; a smaller one is refused.
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_TRUE(platform::GetVersionEx(&info));
    return info;
  }
  static std::string Env(const char* name) {
    std::string value;
    // An unset variable and an empty one both come back as "". A test that needs the difference
    // reads the last error after it.
    if (platform::GetEnvironmentVariable(name, value) == 0) return {};
    return value;
  }
  static std::string Folder(int csidl) {
    // CSIDL_FLAG_DONT_VERIFY asks for the path alone, so the folder need not exist on the test
    // machine. A failure gives an empty string.
    std::string path;
    if (FAILED(platform::SHGetFolderPath(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_DEFAULT, path)))
      return {};
    return path;
  }
};

TEST_F(SysInfoTest, WithoutAProfileTheMachineIsWindows7) {
  const OSVERSIONINFOW info = Version();
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(platform::Utf16ToUtf8(info.szCSDVersion), "Service Pack 1");
  // The version packed into one number: major 6 in the lowest byte, minor 1 in the next, and build
  // 7601, which is 0x1DB1, in the upper half.
  EXPECT_EQ(platform::GetVersion(), 0x1DB10106u);
  std::string folder;
  // The length is returned without the terminator: "C:\Windows" has 10 characters.
  EXPECT_EQ(platform::GetWindowsDirectory(folder), 10u);
  EXPECT_EQ(folder, "C:\\Windows");
  EXPECT_NE(platform::GetSystemDirectory(folder), 0u);
  EXPECT_EQ(folder, "C:\\Windows\\system32");
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0409);
  EXPECT_EQ(Env("SystemDrive"), "C:");
  EXPECT_EQ(Env("systemroot"), "C:\\Windows");
  EXPECT_EQ(Env("APPDATA"), "C:\\Users\\Owner\\AppData\\Roaming");
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), "C:\\ProgramData");
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), "C:\\Users\\Owner\\AppData\\Local");

  OSVERSIONINFOW small{};
  // The size of the variant with single-byte text: five DWORDs and 128 characters, 20 + 128. The
  // wide one needs 20 + 256 = 276.
  small.dwOSVersionInfoSize = 148;
  EXPECT_FALSE(platform::GetVersionEx(&small));
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SysInfoTest, EachNamedVersionHasItsNumbersAndLayout) {
  // Windows 98 is the odd one out: platform 1, a SYSTEM folder, and application data below the
  // Windows folder rather than in a profile. Its build number repeats the version in the upper
  // half: 0x040A is 4 and 10, and 0x08AE is 2222.
  const struct {
    const char* os;
    DWORD platform, major, minor, build;
    const char* windows;
    const char* system;
    const char* appData;
  } cases[] = {
      {"98", 1, 4, 10, 0x040A08AE, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\Application Data"},
      {"2000", 2, 5, 0, 2195, "C:\\WINNT", "C:\\WINNT\\system32",
       "C:\\Documents and Settings\\Owner\\Application Data"},
      {"XP", 2, 5, 1, 2600, "C:\\WINDOWS", "C:\\WINDOWS\\system32",
       "C:\\Documents and Settings\\Owner\\Application Data"},
      {"2003", 2, 5, 2, 3790, "C:\\WINDOWS", "C:\\WINDOWS\\system32",
       "C:\\Documents and Settings\\Owner\\Application Data"},
      {"Vista", 2, 6, 0, 6002, "C:\\Windows", "C:\\Windows\\system32", "C:\\Users\\Owner\\AppData\\Roaming"},
      {"7", 2, 6, 1, 7601, "C:\\Windows", "C:\\Windows\\system32", "C:\\Users\\Owner\\AppData\\Roaming"},
  };
  for (const auto& c : cases) {
    // Replaces the profile within the same process, so nothing worked out for the version before
    // may carry over to this one.
    WriteProfile(std::string("[system]\nos = ") + c.os + "\n");
    const OSVERSIONINFOW info = Version();
    EXPECT_EQ(info.dwPlatformId, c.platform) << c.os;
    EXPECT_EQ(info.dwMajorVersion, c.major) << c.os;
    EXPECT_EQ(info.dwMinorVersion, c.minor) << c.os;
    EXPECT_EQ(info.dwBuildNumber, c.build) << c.os;
    std::string folder;
    EXPECT_NE(platform::GetWindowsDirectory(folder), 0u) << c.os;
    EXPECT_EQ(folder, c.windows) << c.os;
    EXPECT_NE(platform::GetSystemDirectory(folder), 0u) << c.os;
    EXPECT_EQ(folder, c.system) << c.os;
    EXPECT_EQ(Folder(CSIDL_APPDATA), c.appData) << c.os;
    // GetVersion sets the top bit on systems that are not of the NT family, here on 98 alone.
    EXPECT_EQ((platform::GetVersion() & 0x80000000u) != 0, c.platform != 2) << c.os;
  }
  EXPECT_EQ(Env("SystemDrive"), "C:");
  WriteProfile("[system]\nos = 98\n");
  EXPECT_EQ(Env("SystemDrive"), "");  // Windows 98 has no such variable
  // Tells an unset variable from an empty one, which Env alone cannot.
  EXPECT_EQ(platform::GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(SysInfoTest, TheProfileFileOverridesTheDefaults) {
  // Names the version by number instead of by os, and leaves the service pack and TEMP empty on
  // purpose. Of the two users, the "user" line picks Bob, although Alice's section comes first.
  WriteProfile("; a Windows 8 machine installed on D:\n"
               "[system]\n"
               "version = 6.2.9200\n"
               "servicepack =\n"
               "language = 0x0407\n"
               "windows = D:\\WIN\n"
               "user = Bob\n"
               "[environment]\n"
               "Extra = yes\n"
               "TEMP =\n"
               "[folders]\n"
               "CSIDL_COMMON_APPDATA = D:\\Data\n"
               "FOLDERID_Public = D:\\Pub\n"
               "[user Alice]\n"
               "[user Bob]\n"
               "profile = E:\\Home\\Bob\n"
               "CSIDL_APPDATA = E:\\Roam\n");
  const OSVERSIONINFOW info = Version();
  EXPECT_EQ(info.dwMinorVersion, 2u);
  EXPECT_EQ(info.dwBuildNumber, 9200u);
  EXPECT_EQ(info.szCSDVersion[0], u'\0');
  EXPECT_EQ(platform::GetUserDefaultLangID(), 0x0407);
  std::string folder;
  EXPECT_NE(platform::GetSystemDirectory(folder), 0u);
  // Only the Windows folder was given. The system folder and SYSTEMDRIVE are worked out from it,
  // so they move to D: along with it.
  EXPECT_EQ(folder, "D:\\WIN\\system32");
  EXPECT_EQ(Env("SYSTEMDRIVE"), "D:");
  EXPECT_EQ(Env("extra"), "yes");
  EXPECT_EQ(Env("TEMP"), "");
  EXPECT_EQ(Env("USERNAME"), "Bob");
  EXPECT_EQ(Env("USERPROFILE"), "E:\\Home\\Bob");
  // The folder set in Bob's section reaches the environment too, not just the folder calls.
  EXPECT_EQ(Env("APPDATA"), "E:\\Roam");
  EXPECT_EQ(Folder(CSIDL_COMMON_APPDATA), "D:\\Data");
  // Not set in the profile, so it is built from Bob's own profile folder with the folder name of
  // the newer layout.
  EXPECT_EQ(Folder(CSIDL_PERSONAL), "E:\\Home\\Bob\\Documents");
  std::string pub;
  EXPECT_EQ(platform::SHGetKnownFolderPath(FOLDERID_Public, KF_FLAG_DONT_VERIFY, nullptr, pub), S_OK);
  EXPECT_EQ(pub, "D:\\Pub");
}

TEST_F(SysInfoTest, ExpansionKeepsWhatIsNotSet) {
  const struct {
    const char* source;
    const char* expanded;
  } cases[] = {
      {"%SystemRoot%\\system32", "C:\\Windows\\system32"},
      {"%systemdrive%%SYSTEMDRIVE%", "C:C:"},
      {"%Undefined%\\x", "%Undefined%\\x"},
      {"%Undefined%SystemDrive%", "%UndefinedC:"},  // the closing "%" opens the next reference
      {"100%", "100%"},
      {"%%", "%%"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The result counts UTF-16 units with the terminator, so "C:C:" gives 5 and an empty text 1.
    EXPECT_EQ(platform::ExpandEnvironmentStrings(c.source, out, 4097), platform::Utf16Length(c.expanded) + 1)
        << c.source;
    EXPECT_EQ(out, c.expanded) << c.source;
  }
  std::string out = "old";
  // "C:" and its terminator need 3 units and only 2 are allowed. The call returns the size needed
  // and empties the output instead of cutting the text.
  EXPECT_EQ(platform::ExpandEnvironmentStrings("%SystemDrive%", out, 2), 3u);
  EXPECT_EQ(out, "");
}

TEST_F(SysInfoTest, ShellFoldersAreVerifiedOrCreated) {
  std::string path = "old";
  // Without a flag the folder has to exist, and nothing has made it yet. The old text in path must
  // not survive the failure.
  EXPECT_EQ(platform::SHGetFolderPath(nullptr, CSIDL_APPDATA, nullptr, 0, path),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path, "");
  EXPECT_EQ(platform::SHGetFolderPath(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(path, "C:\\Users\\Owner\\AppData\\Roaming");
  EXPECT_TRUE(HostFileExists("C:\\Users\\Owner\\AppData\\Roaming"));
  // The first call again, which now succeeds only because the one with CSIDL_FLAG_CREATE made the
  // folder. The order of these calls is part of the test.
  EXPECT_EQ(platform::SHGetFolderPath(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_EQ(platform::SHGetFolderPath(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
  // A constant with a name can be refused just as a bad number is.
  EXPECT_EQ(platform::SHGetFolderPath(nullptr, CSIDL_ALTSTARTUP, nullptr, 0, path), E_INVALIDARG);
  // TRUE asks for the folder to be created, so C:\Windows need not be made beforehand.
  EXPECT_TRUE(platform::SHGetSpecialFolderPath(nullptr, path, CSIDL_WINDOWS, TRUE));
  EXPECT_EQ(path, "C:\\Windows");
  EXPECT_EQ(platform::SHGetKnownFolderPath(FOLDERID_System, KF_FLAG_CREATE, nullptr, path), S_OK);
  EXPECT_EQ(path, "C:\\Windows\\system32");
  EXPECT_EQ(platform::SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, path), E_FAIL);  // a 32-bit machine
}

TEST_F(SysInfoTest, ShellEntryPointsFollowTheVersion) {
  // The shell library gains entries with newer versions: 98 lacks SHGetFolderPathW and XP still
  // lacks SHGetKnownFolderPath. The last case shows both forms of missing_exports, a library name
  // alone for the whole module and "library!entry" for one function.
  const struct {
    const char* profile;
    bool folderPath, specialFolderPath, knownFolderPath, shFolder;
  } cases[] = {
      {"", true, true, true, true},
      {"[system]\nos = XP\n", true, true, false, true},
      {"[system]\nos = 98\n", false, true, false, true},
      {"[system]\nos = 98\nmissing_exports = SHFolder.dll, shell32.dll!SHGetSpecialFolderPathW\n", false, false, false,
       false},
  };
  for (const auto& c : cases) {
    // Has to come before LoadLibrary, since the profile decides which modules and entries can be
    // found.
    WriteProfile(c.profile);
    HMODULE shell = platform::LoadLibrary("shell32.dll");
    ASSERT_NE(shell, nullptr) << c.profile;
    EXPECT_EQ(platform::GetProcAddress(shell, "SHGetFolderPathW") != nullptr, c.folderPath) << c.profile;
    EXPECT_EQ(platform::GetProcAddress(shell, "SHGetSpecialFolderPathW") != nullptr, c.specialFolderPath) << c.profile;
    EXPECT_EQ(platform::GetProcAddress(shell, "SHGetKnownFolderPath") != nullptr, c.knownFolderPath) << c.profile;
    EXPECT_EQ(platform::LoadLibrary("SHFolder.dll") != nullptr, c.shFolder) << c.profile;
    EXPECT_EQ(platform::GetProcAddress(shell, "NoSuchEntry"), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_PROC_NOT_FOUND);
    platform::FreeLibrary(shell);
  }
  EXPECT_EQ(platform::LoadLibrary("kernel99.dll"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_MOD_NOT_FOUND);

  // Back to the default machine, because the last case of the loop left a Windows 98 without these
  // entries.
  WriteProfile("");
  // The call below passes no flags, so the folder must exist for it to succeed.
  MakeHostFolder("C:\\Windows");
  HMODULE shell = platform::LoadLibrary("SHELL32.DLL");
  // The compiler cannot check this cast: the type has to match the platform's own function, which
  // fills a std::string.
  auto folderPath = reinterpret_cast<PFN_SHGetFolderPathW>(platform::GetProcAddress(shell, "SHGetFolderPathW"));
  ASSERT_NE(folderPath, nullptr);
  std::string path;
  EXPECT_EQ(folderPath(nullptr, CSIDL_WINDOWS, nullptr, 0, path), S_OK);
  EXPECT_EQ(path, "C:\\Windows");
}

TEST_F(SysInfoTest, TheProgramFileIsFoundOnlyUnderADrive) {
  std::string path;
  // No drive covers the folder of the test program yet, so its file has no Windows path.
  EXPECT_EQ(platform::GetModuleFileName(nullptr, path), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  // Maps the whole host file system to Z:, which gives any host file a path. The line is appended
  // to keep the other drives, and takes effect with the reload.
  std::ofstream(root_ + "/drives", std::ios::app) << "Z: /\n";
  ReloadMachine();
  ASSERT_NE(platform::GetModuleFileName(nullptr, path), 0u);
  EXPECT_EQ(path.substr(0, 3), "Z:\\");
  // Depends on the name of the test program or its folder; renaming them means changing this text.
  EXPECT_NE(path.find("platform_sysinfo_test"), std::string::npos);
}

}  // namespace

// The host's variables GetTempPath looks at, set for one test and given back after it.
class TempPathTest : public MachineFixture {
 protected:
  // Saves before it clears, and copies each value, since the pointer from getenv may not outlive a
  // change to the environment.
  void SetUp() override {
    MachineFixture::SetUp();
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt and not as an empty string, so TearDown can unset it
      // again.
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    // A home on none of the machine's drives: no folder of the user's own is reachable.
    setenv("HOME", "/nonexistent-home", 1);
  }
  // Goes by the saved list, so changes a test made to these variables are undone even when it
  // stopped early.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    MachineFixture::TearDown();
  }
  // Gives "" on failure. Tests that check the error call GetTempPath themselves.
  static std::string TempPath() {
    std::string path;
    return platform::GetTempPath(path) != 0 ? path : std::string();
  }
  // Puts the machine root on drive M:, as the default machine's lies on C:.
  void MachineRootOnADrive() {
    // From here on the host folder root_ + "/temp" can be reached as M:\temp.
    std::ofstream(root_ + "/drives", std::ios::app) << "M: " << root_ << "\n";
    ReloadMachine();
  }
  // lstat looks at a link itself and not at its target. The mask keeps the sticky and set-id bits,
  // and a missing file gives 0, which cannot pass for 0700.
  static mode_t Mode(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  // SetUp clears and TearDown restores exactly these. Another variable changed by a test has to be
  // added, or its value leaks into later tests.
  static constexpr const char* kNames[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  // The names point to the literals in kNames, which live as long as the program, so only the
  // values need copying.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The profile gives the path without a final backslash, and GetTempPath adds one.
TEST_F(TempPathTest, TheProfilesFolderWhenOnlyThisUserCanWriteIt) {
  MakeHostFolder("C:\\Temp");
  MakeHostFolder("C:\\Tmp");
  WriteProfile("[environment]\nTEMP = C:\\Temp\n");
  EXPECT_EQ(TempPath(), "C:\\Temp\\");
  // TMP comes first, as on Windows.
  WriteProfile("[environment]\nTEMP = C:\\Temp\nTMP = C:\\Tmp\n");
  EXPECT_EQ(TempPath(), "C:\\Tmp\\");
}

TEST_F(TempPathTest, ANamedFolderThatIsMissingSharedOrALinkIsPassedOver) {
  MakeHostFolder("C:\\Shared");
  // The mode is set with chmod, because the umask could take bits away when the folder is made.
  // 01777 is the usual mode of a shared /tmp: the sticky bit does not make a folder private.
  ASSERT_EQ(::chmod(HostPath("C:\\Shared").c_str(), 01777), 0);
  MakeHostFolder("C:\\Real");
  // The target would do as a folder by itself, so it is the link that gets this one refused.
  MakeJunction("C:\\Link", "C:\\Real");
  MakeHostFolder("C:\\Host");
  ASSERT_EQ(::chmod(HostPath("C:\\Host").c_str(), 0777), 0);
  const struct {
    const char* what;
    const char* temp;
    const char* tmpdir;  // the host's TMPDIR, a Windows path made host
  } cases[] = {
      {"missing", "C:\\Users\\Owner\\AppData\\Local\\Temp", nullptr},
      {"writable by all", "C:\\Shared", nullptr},
      {"a link", "C:\\Link", nullptr},
      {"missing, and a shared TMPDIR", "C:\\Nowhere", "C:\\Host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteProfile(std::string("[environment]\nTEMP = ") + c.temp + "\n");
    // The variable belongs to the host and needs a host path, which GetTempPath then has to turn
    // back into a Windows one.
    if (c.tmpdir != nullptr) setenv("TMPDIR", HostPath(c.tmpdir).c_str(), 1);
    // No folder of the user's own lies on this machine's drives: none at all.
    std::string path;
    // Nothing further down the order can step in: HOME lies on no drive and the machine root has
    // none either.
    EXPECT_EQ(platform::GetTempPath(path), 0u) << path;
    EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
    unsetenv("TMPDIR");
  }
  // A private TMPDIR is taken.
  MakeHostFolder("C:\\Mine");
  ASSERT_EQ(::chmod(HostPath("C:\\Mine").c_str(), 0700), 0);
  // The profile of the last case still names the missing C:\Nowhere, so the search passes TEMP by
  // and gets to TMPDIR.
  setenv("TMPDIR", HostPath("C:\\Mine").c_str(), 1);
  EXPECT_EQ(TempPath(), "C:\\Mine\\");
}

TEST_F(TempPathTest, WithoutOneTheMachineRootsTempIsMadePrivate) {
  MachineRootOnADrive();
  EXPECT_EQ(TempPath(), "M:\\temp\\");
  // The call made the folder itself and closed it to others.
  EXPECT_EQ(Mode(root_ + "/temp"), 0700u);
  // One left open to others is closed again.
  ASSERT_EQ(::chmod((root_ + "/temp").c_str(), 0777), 0);
  // An existing folder is used again, but only after its mode is put right, as the next check
  // shows.
  EXPECT_EQ(TempPath(), "M:\\temp\\");
  EXPECT_EQ(Mode(root_ + "/temp"), 0700u);
  // A link in its place is no folder of this user's.
  ASSERT_EQ(::rmdir((root_ + "/temp").c_str()), 0);
  // The old folder had to go first, as symlink does not replace one. With HOME out of reach no
  // other place is left, so the call fails rather than follow the link.
  ASSERT_EQ(::symlink(drive_.c_str(), (root_ + "/temp").c_str()), 0);
  std::string path;
  EXPECT_EQ(platform::GetTempPath(path), 0u) << path;
}

TEST_F(TempPathTest, ThenTheUsersRuntimeFolderThenItsCache) {
  // The machine root is on no drive in this test, so the search goes past it. The user's folders
  // need a drive of their own to have a Windows path.
  AddDrive('U');
  MakeHostFolder("U:\\run");
  ASSERT_EQ(::chmod(HostPath("U:\\run").c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", HostPath("U:\\run").c_str(), 1);
  // The runtime folder is shared by the user's programs, so a private subfolder is made in it and
  // used.
  EXPECT_EQ(TempPath(), "U:\\run\\harrowind\\");
  EXPECT_EQ(Mode(HostPath("U:\\run\\harrowind")), 0700u);
  // A runtime folder others can write is not the user's.
  ASSERT_EQ(::chmod(HostPath("U:\\run").c_str(), 0777), 0);
  setenv("HOME", HostPath("U:\\home").c_str(), 1);
  // XDG_CACHE_HOME is unset, so the cache is looked for at .cache below HOME. No folder below
  // U:\home was made beforehand; the call creates the whole chain.
  EXPECT_EQ(TempPath(), "U:\\home\\.cache\\harrowind\\temp\\");
  EXPECT_EQ(Mode(HostPath("U:\\home\\.cache\\harrowind\\temp")), 0700u);
}

// The folder is there and would be accepted, so the failure can come only from the injected fault,
// whose error has to reach the caller unchanged.
TEST_F(TempPathTest, AnInjectedFailureGivesNone) {
  MakeHostFolder("C:\\Temp");
  WriteProfile("[environment]\nTEMP = C:\\Temp\n");
  InjectFault("GetTempPath", "", ERROR_DISK_FULL);
  std::string path;
  EXPECT_EQ(platform::GetTempPath(path), 0u);
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
}
