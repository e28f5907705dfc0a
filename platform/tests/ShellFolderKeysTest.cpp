// The registry mirrors the profile's shell folders, for every user and for the machine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

// Ends in a backslash, so a key's last part is appended as it stands.
constexpr const char* kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

// The helpers keep no handle between calls: each read opens and closes its own key, so a test may
// rewrite the profile or reload the machine between two reads.
class ShellFolderKeysTest : public MachineFixture {
 protected:
  // The text of a value and its type, or "<missing>".
  static std::string Read(HKEY root, const std::string& key, const std::string& name, DWORD* type = nullptr) {
    HKEY handle = nullptr;
    // A key that does not open and a value that cannot be read give the same text, so "<missing>"
    // does not tell which of the two failed.
    if (platform::RegOpenKeyEx(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<missing>";
    BYTE data[2048];
    DWORD size = sizeof data;
    DWORD stored = REG_NONE;
    const LONG rc = platform::RegQueryValueEx(handle, name, &stored, data, &size);
    platform::RegCloseKey(handle);
    if (rc != ERROR_SUCCESS) return "<missing>";
    // Written only on success: after "<missing>" the caller's variable still holds what it held
    // before.
    if (type) *type = stored;
    // The stored size may take in the terminating NUL, which would make the text differ from a
    // plain literal, so NULs at the end are dropped.
    std::string text = platform::Utf16LeToUtf8(data, size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  static std::string User(const std::string& sid, const char* key) { return sid + "\\" + kExplorer + key; }
};

// appData and localSettings are tails put behind profiles, a backslash and the user's name; the
// unexpanded and common fields are compared whole.
struct VersionCase {
  const char* os;
  const char* profiles;
  const char* appData;
  const char* appDataUnexpanded;
  const char* localSettings;
  const char* commonAppData;
  const char* commonAppDataUnexpanded;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << "Windows " << c.os; }

class ShellFolderKeysByVersionTest : public ShellFolderKeysTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ShellFolderKeysByVersionTest, EveryUserAndTheMachineGetTheirFolders) {
  const VersionCase& c = GetParam();
  WriteProfile(std::string("[system]\nos = ") + c.os +
               "\n[user Ann]\nsid = S-1-5-21-1-2-3-1001\n[user Bob]\nsid = S-1-5-21-1-2-3-1002\n");
  for (const char* name : {"Ann", "Bob"}) {
    // Must agree with the sids in the profile above: 'A' gives ...1001 and any other first letter
    // ...1002, so a third user would need another rule.
    const std::string sid = std::string("S-1-5-21-1-2-3-100") + (name[0] == 'A' ? "1" : "2");
    const std::string profile = std::string(c.profiles) + "\\" + name;
    DWORD type = REG_NONE;
    // For Ann on Windows 7 this expects "C:\Users" + "\" + "Ann" + "\AppData\Roaming", with no
    // variable left in it.
    EXPECT_EQ(Read(HKEY_USERS, User(sid, "Shell Folders"), "AppData", &type), profile + c.appData);
    EXPECT_EQ(type, REG_SZ);
    // Asked for in capitals, since value names match in any case. This key keeps the variable
    // unexpanded, hence the other type.
    EXPECT_EQ(Read(HKEY_USERS, User(sid, "User Shell Folders"), "APPDATA", &type), c.appDataUnexpanded);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    // A tail starts with a backslash, so '<' can only be the "<missing>" of Windows 7, which must
    // not get the profile put in front. On XP, Ann's is "C:\Documents and Settings\Ann\Local
    // Settings".
    const std::string local = c.localSettings[0] == '<' ? c.localSettings : profile + c.localSettings;
    EXPECT_EQ(Read(HKEY_USERS, User(sid, "Shell Folders"), "Local Settings"), local);
  }
  // The current user (the first) sees its own through HKEY_CURRENT_USER.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, std::string(kExplorer) + "Shell Folders", "Startup")
                .rfind(std::string(c.profiles) + "\\Ann\\", 0),
            0u);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kExplorer) + "Shell Folders", "Common AppData"), c.commonAppData);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, std::string(kExplorer) + "User Shell Folders", "Common AppData"),
            c.commonAppDataUnexpanded);
}

// The last argument names the cases "Windows7" and "WindowsXP". GoogleTest takes only letters,
// digits and underscores there, so an os with a dot would need converting.
INSTANTIATE_TEST_SUITE_P(
    Versions, ShellFolderKeysByVersionTest,
    ::testing::Values(VersionCase{"7", "C:\\Users", "\\AppData\\Roaming", "%USERPROFILE%\\AppData\\Roaming",
                                  "<missing>", "C:\\ProgramData", "%ProgramData%"},
                      VersionCase{"XP", "C:\\Documents and Settings", "\\Application Data",
                                  "%USERPROFILE%\\Application Data", "\\Local Settings",
                                  "C:\\Documents and Settings\\All Users\\Application Data",
                                  "%ALLUSERSPROFILE%\\Application Data"}),
    [](const ::testing::TestParamInfo<VersionCase>& c) { return std::string("Windows") + c.param.os; });

TEST_F(ShellFolderKeysTest, FixturesOverrideAndTheirChangesStay) {
  const std::string sid = platform::CurrentUserSid();
  const std::string key = "HKEY_USERS\\" + User(sid, "Shell Folders");
  // Registry file text doubles the backslashes inside values, though not in the key's path, so
  // "D:\Roaming" needs four in the literal. A value set to "-" is deleted.
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n[" + key +
                                "]\n\"AppData\"=\"D:\\\\Roaming\"\n\"Cookies\"=-\n"),
            ERROR_SUCCESS);
  ReloadMachine();  // as another process of the machine would open the store
  EXPECT_EQ(Read(HKEY_USERS, User(sid, "Shell Folders"), "AppData"), "D:\\Roaming");
  // If opening the store filled in absent defaults again, the deleted value would be back here.
  // Desktop, which the import did not name, must still be there.
  EXPECT_EQ(Read(HKEY_USERS, User(sid, "Shell Folders"), "Cookies"), "<missing>");
  EXPECT_NE(Read(HKEY_USERS, User(sid, "Shell Folders"), "Desktop"), "<missing>");
}

TEST_F(ShellFolderKeysTest, ProcessesOpeningANewStoreTogetherEachSeeEveryFolder) {
  const std::string key = User(platform::CurrentUserSid(), "Shell Folders");
  // Gives 0 when the key does not open, which the check for more than 10 values below tells apart
  // from a filled key.
  auto countValues = [&]() -> DWORD {
    HKEY handle = nullptr;
    if (platform::RegOpenKeyEx(HKEY_USERS, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return 0;
    DWORD values = 0;
    EXPECT_EQ(platform::RegQueryInfoKey(handle, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    platform::RegCloseKey(handle);
    return values;
  };
  // The store does not exist yet: every child may be the one to write the keys.
  std::vector<pid_t> children;
  // The forks come before this process counts, so that each process opens the store for itself.
  for (int c = 0; c < 4; ++c) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from running the parent's remaining tests and exit handlers. The
    // status carries only 8 bits, so the comparison holds for counts up to 255.
    if (child == 0) _exit(static_cast<int>(countValues()));
    children.push_back(child);
  }
  const DWORD expected = countValues();
  // Without this, all processes failing alike with 0 would pass as agreement.
  EXPECT_GT(expected, 10u);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(static_cast<DWORD>(WEXITSTATUS(status)), expected);
  }
}

}  // namespace
