// The security options and the post-scan recovery on a throw-away machine's registry; the
// recovery scripts run for real, through /bin/sh and the registry import tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"
#include "services/scan/SecurityOptions.h"
#include "services/scan/SysRecovery.h"
#include "xml/tests/HwXmlFixture.h"

namespace scansvc {
namespace {

namespace fs = std::filesystem;

// Checks the security options and the recovery by what they leave in a test machine's registry.
// The option tests set a status and read it back, both through the option functions and from the
// raw values. The recovery tests write an HwTools.xml that enables chosen option ids, call
// DoRecovery and read the result with the helpers below. The recovery depends on process-wide
// state, the module file name and two environment variables, which its fixture has to set before
// the first call.
constexpr const char* kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kSystem = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kAutorunInf = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf";
constexpr const char* kUsbStor = "SYSTEM\\CurrentControlSet\\Services\\UsbStor";

// A value as it is stored: its type and its raw bytes, not yet interpreted.
struct Value {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Gives nothing when the key is absent or the query fails, so a caller cannot tell a missing key
// from a missing value. The key is closed before the error is looked at, so neither way out leaves
// it open.
std::optional<Value> Read(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  Value value;
  value.data.resize(512);
  // Goes in as the room in the buffer and comes back as the length of the value, to which the
  // buffer is then cut.
  DWORD size = 512;
  const LONG error = platform::RegQueryValueEx(key, name, &value.type, value.data.data(), &size);
  platform::RegCloseKey(key);
  if (error != ERROR_SUCCESS) return std::nullopt;
  value.data.resize(size);
  return value;
}

// Reads four bytes, lowest first: 91 00 00 00 in hex is 145. The type is not checked, so a
// four-byte REG_BINARY passes too; a test that cares about the type has to use Read.
std::optional<std::uint32_t> Dword(HKEY root, const char* path, const char* name) {
  const std::optional<Value> value = Read(root, path, name);
  if (!value || value->data.size() != 4) return std::nullopt;
  // The top byte is made unsigned before the shift. As a plain int, a byte of 0x80 or more would
  // be shifted into the sign bit.
  return value->data[0] | value->data[1] << 8 | value->data[2] << 16 | static_cast<std::uint32_t>(value->data[3]) << 24;
}

// A key without values counts as existing, which suits options that work by making or removing a
// whole key.
bool KeyExists(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  platform::RegCloseKey(key);
  return true;
}

class SecurityOptionsTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    // The off value of option 2001 depends on the system, so the steps below need a known one.
    WriteProfile("[system]\nos = XP\n");
  }
};

TEST_F(SecurityOptionsTest, SwitchesEachOptionInTheRegistryAndReadsItBack) {
  struct Step {
    long id;
    // Zero and above are passed to the setter, so 0 is a real setting and cannot stand for "leave
    // alone".
    long set;  // -1: only read
    long expected;
    std::function<void()> check;
  };
  // The steps share one registry and their order matters: option 2002 is read while its key is
  // still absent, then made, then removed. The value set and the status read can differ, as with
  // 2005, where setting 2 reads back as 0.
  const std::vector<Step> steps = {
      {2001, 0, 0,
       [] {
         EXPECT_EQ(Dword(HKEY_CURRENT_USER, kExplorer, "NoDriveTypeAutoRun"), 145u);
         EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kExplorer, "NoDriveTypeAutoRun"), 145u);
       }},
      {2001, 1, 1, [] { EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kExplorer, "NoDriveTypeAutoRun"), 255u); }},
      {2002, -1, 0, nullptr},
      {2002, 1, 1, [] { EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kAutorunInf)); }},
      {2002, 0, 0, [] { EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAutorunInf)); }},
      {2003, 1, 1,
       [] {
         EXPECT_EQ(
             Dword(HKEY_CURRENT_USER, "SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies", "WriteProtect"), 1u);
       }},
      {2003, 0, 0, nullptr},
      {2004, -1, 0, nullptr},  // absent
      {2004, 1, 1,
       [] {
         const std::optional<Value> value = Read(HKEY_CURRENT_USER, kExplorer, "NoDrives");
         ASSERT_TRUE(value);
         // The type is compared on its own because Dword would take these four zero bytes for an
         // ordinary 0.
         EXPECT_EQ(value->type, REG_BINARY);
         EXPECT_EQ(value->data, (std::vector<BYTE>{0, 0, 0, 0}));
       }},
      {2004, 0, 0, [] { EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kExplorer, "NoDrives"), 1u); }},
      {2005, 2, 0,
       [] {
         // Switching USB storage off must put 4 in both roots.
         EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kUsbStor, "Start"), 4u);
         EXPECT_EQ(Dword(HKEY_CURRENT_USER, kUsbStor, "Start"), 4u);
       }},
      {2005, 1, 1, nullptr},
      {2999, 1, 0, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.id) + " set " + std::to_string(step.set));
    if (step.set >= 0) SetSecurityOptionStatus(step.id, step.set);
    EXPECT_EQ(GetSecurityOptionStatus(step.id), step.expected);
    if (step.check) step.check();
  }
}

// Off is not one fixed number: 2000 and 2003 give 149, XP, Vista and 7 give 145, and 98 gives 255,
// the same value that option 2001 writes when on.
TEST_F(SecurityOptionsTest, TheAutorunValueWhenOffFollowsTheSystem) {
  for (const auto& [os, value] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"2000", 149}, {"XP", 145}, {"2003", 149}, {"Vista", 145}, {"7", 145}, {"98", 255}}) {
    SCOPED_TRACE(os);
    WriteProfile("[system]\nos = " + os + "\n");
    // The profile has just been rewritten; the reload makes the machine follow it, so the row is
    // judged by its own system and not by the one before.
    ReloadMachine();
    SetSecurityOptionStatus(2001, 0);
    EXPECT_EQ(Dword(HKEY_CURRENT_USER, kExplorer, "NoDriveTypeAutoRun"), value);
  }
}

// The program installed in a folder with blanks, with its HwTools and import tool.
class RecoveryTest : public HwXmlFixture {
 protected:
  static constexpr const char* kFolder = "C:\\Program Files\\Harrowind Suite";
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // the import tool's machine
    // COMSPEC chooses the shell for the commands, so a value from the surrounding environment
    // would change what runs the scripts.
    unsetenv("COMSPEC");
    // The recovery finds its HwTools.xml and scripts from the program's own path, so the test
    // poses as a program in this folder.
    platform::SetModuleFileName(std::string(kFolder) + "\\HarrowindScanSvc");
    const fs::path folder = HostPath(kFolder);
    // Makes the program folder as well, which the copy of the import tool needs.
    fs::create_directories(folder / "HwTools");
    fs::copy(HWTOOLS_FOLDER, folder / "HwTools", fs::copy_options::recursive);
    fs::copy_file(REG_IMPORT_TOOL, folder / "hwregimport");
  }
  void TearDown() override {
    // The name belongs to the whole process, so it is cleared for the tests that follow.
    platform::SetModuleFileName("");
    HwXmlFixture::TearDown();
  }
  // Replaces the whole file, so options from an earlier call are gone. The stream is a temporary
  // and closes at the end of the statement, so the file is complete before DoRecovery reads it.
  void WriteTools(const std::string& options) {
    const fs::path file = fs::path(HostPath(kFolder)) / "HwTools.xml";
    std::ofstream(file) << "<HwTools><HwRecovery>" << options << "</HwRecovery></HwTools>";
  }
};

TEST_F(RecoveryTest, Option1010WritesSixValuesOnlyWhenEnabled) {
  const char* names[] = {"NoDispScrSavPage",   "NoDispBackgroundPage", "NoThemesTab",
                         "NoDispSettingsPage", "NoDispAppearence",     "NoDispCpl"};
  WriteTools("<HwRecoveryOption id=\"1010\" name=\"Display\" enabled=\"false\"/>");
  CHwSysRecovery::DoRecovery();
  // The key itself must be absent: a disabled option may not even create it.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSystem));
  WriteTools("<HwRecoveryOption id=\"1010\" name=\"Display\" enabled=\"true\"/>");
  CHwSysRecovery::DoRecovery();
  for (const char* name : names) EXPECT_EQ(Dword(HKEY_CURRENT_USER, kSystem, name), 0u) << name;
  // The loop above shows that the six values are there; the count shows that nothing else was
  // written beside them.
  DWORD values = 0;
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CURRENT_USER, kSystem, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  EXPECT_EQ(values, 6u);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSystem));
}

// Values under root\path and its subkeys.
std::size_t CountValues(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  // A missing key counts as zero values, so a caller need not check for it first.
  if (platform::RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  EXPECT_EQ(platform::RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
  std::size_t count = values;
  // The names are gathered first and the key is closed before going down, so one key at a time is
  // open however deep the tree is.
  std::vector<std::string> subkeys;
  std::string name;
  for (DWORD i = 0; platform::RegEnumKeyEx(key, i, name, 256) == ERROR_SUCCESS; ++i) subkeys.push_back(name);
  platform::RegCloseKey(key);
  for (const std::string& subkey : subkeys) count += CountValues(root, path + "\\" + subkey);
  return count;
}

// Creates the key when it is missing. A failed ASSERT leaves this helper only, and the calling
// test goes on.
void SetDword(HKEY root, const char* path, const char* name, std::uint32_t value) {
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(root, path, KEY_WRITE, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  platform::RegCloseKey(key);
}

TEST_F(RecoveryTest, EachValueOptionUndoesItsRestrictionInItsRootsOnly) {
  constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Uninstall";
  constexpr const char* kCmd = "Software\\Policies\\Microsoft\\Windows\\System";
  constexpr const char* kIePanel = "Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  constexpr const char* kIeRestrictions = "Software\\Policies\\Microsoft\\Internet Explorer\\Restrictions";
  constexpr const char* kLocalUserSystem =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Group Policy Objects\\LocalUser\\Software\\Microsoft\\Windows\\"
      "CurrentVersion\\Policies\\System";
  constexpr const char* kAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
  // The roots are bits: kBoth is 1 | 2 = 3, so "roots & kUser" is true for kUser and for kBoth.
  enum { kUser = 1, kMachine = 2, kBoth = 3 };
  struct Write {
    const char* path;
    const char* name;
    int roots;
    std::uint32_t value;
  };
  // An option and all the values it writes. One option can treat the roots differently: 1007
  // writes one value for the user and two others for the machine.
  struct Row {
    int id;
    std::vector<Write> writes;
  } rows[] = {
      {1002, {{kUninstall, "NoAddRemovePrograms", kBoth, 0}}},
      {1003, {{kCmd, "DisableCMD", kUser, 0}}},
      {1004, {{kIePanel, "NoControlPanel", kBoth, 0}}},
      {1005, {{kExplorer, "NoFolderOptions", kBoth, 0}, {kIeRestrictions, "NoBrowserOptions", kUser, 0}}},
      {1006, {{kExplorer, "NoPropertiesMyComputer", kBoth, 0}}},
      {1007,
       {{kSystem, "DisableRegistryTools", kUser, 0},
        {kLocalUserSystem, "DisableRegistryTools", kMachine, 0},
        {kExplorer, "NoSaveSettings", kMachine, 0}}},
      {1008, {{kExplorer, "NoRun", kBoth, 0}}},
      {1009, {{kSystem, "DisableTaskMgr", kBoth, 0}}},
      {1011, {{kExplorer, "NoSMHelp", kUser, 0}}},
      {1012, {{kIePanel, "HomePage", kBoth, 0}}},
      {1013, {{kExplorer, "NoFind", kBoth, 0}}},
      {1015, {{kAdvanced, "Hidden", kUser, 1}}},
      {1016, {{kAdvanced, "HideFileExt", kUser, 1}}},
      {1017, {{kAdvanced, "ShowSuperHidden", kUser, 1}}},
  };
  // Each row runs on a registry without its values (the keys are made), then on one where
  // malware restricted both roots (7). The option writes a REG_DWORD in its roots only and
  // leaves the other root as it was.
  constexpr std::uint32_t kRestricted = 7;
  // With no wanted value, the value must be absent. The first check returns from the lambda on a
  // mismatch, so the pointer below is not used on an empty result.
  const auto expect = [](HKEY root, const Write& w, std::optional<std::uint32_t> wanted) {
    const std::optional<Value> value = Read(root, w.path, w.name);
    ASSERT_EQ(value.has_value(), wanted.has_value()) << w.path << "\\" << w.name;
    if (!wanted) return;
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD)) << w.name;
    EXPECT_EQ(Dword(root, w.path, w.name), wanted) << w.name;
  };
  // The rows share one registry and earlier values stay in it. This works because no two rows use
  // the same path and name, so a value found in the wrong root comes from the current row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    WriteTools("<HwRecoveryOption id=\"" + std::to_string(row.id) + "\" name=\"option\" enabled=\"true\"/>");
    CHwSysRecovery::DoRecovery();
    for (const Write& w : row.writes) {
      // For 1003, which is the user's only, this expects 0 under the current user and no value
      // under the local machine.
      expect(HKEY_CURRENT_USER, w, (w.roots & kUser) ? std::optional(w.value) : std::nullopt);
      expect(HKEY_LOCAL_MACHINE, w, (w.roots & kMachine) ? std::optional(w.value) : std::nullopt);
    }

    for (const Write& w : row.writes)
      for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) SetDword(root, w.path, w.name, kRestricted);
    // Counted after the seeding, so every value the option may write is already there and a
    // correct run changes contents but not the number.
    const std::size_t before = CountValues(HKEY_CURRENT_USER, "Software") + CountValues(HKEY_LOCAL_MACHINE, "Software");
    CHwSysRecovery::DoRecovery();
    for (const Write& w : row.writes) {
      // Row 1015 shows both sides: "Hidden" goes from 7 to 1 for the user and stays 7 for the
      // machine.
      expect(HKEY_CURRENT_USER, w, (w.roots & kUser) ? w.value : kRestricted);
      expect(HKEY_LOCAL_MACHINE, w, (w.roots & kMachine) ? w.value : kRestricted);
    }
    // Catches a value written under a name or path the row does not list, and one that was deleted
    // instead of overwritten.
    EXPECT_EQ(CountValues(HKEY_CURRENT_USER, "Software") + CountValues(HKEY_LOCAL_MACHINE, "Software"), before);
  }
}

// Covers both kinds of script, the one made during the run (1001) and the one shipped in HwTools
// (1014). An unquoted path would break at the blanks in the folder's name and leave the registry
// as it was.
TEST_F(RecoveryTest, TheScriptsRunFromAFolderWithBlanks) {
  WriteTools("<HwRecoveryOption id=\"1001\" name=\"Folder options\" enabled=\"true\"/>"
             "<HwRecoveryOption id=\"1014\" name=\"Associations\" enabled=\"true\"/>");
  CHwSysRecovery::DoRecovery();
  EXPECT_EQ(Dword(HKEY_CURRENT_USER, kExplorer, "NoFolderOptions"), 0u);
  const std::optional<Value> exe = Read(HKEY_CLASSES_ROOT, ".exe", "");
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->data, platform::Utf8ToUtf16Le("exefile", true));
  // The generated script is gone; the shipped one stays.
  EXPECT_FALSE(HostFileExists(std::string(kFolder) + "\\HwTools\\Enable Advanced Folder Opt.bat"));
  EXPECT_TRUE(HostFileExists(std::string(kFolder) + "\\HwTools\\Restore Windows File Associations.bat"));
}

// The programs' folder is never written: option 1001's script is made in the program
// folder's "Recovery" (the installed suite's state), root's alone, and a script an earlier
// run left there is replaced, never run.
TEST_F(RecoveryTest, Option1001WritesItsScriptOnlyInItsPrivateFolder) {
  const fs::path tools = fs::path(HostPath(kFolder)) / "HwTools";
  const fs::path recovery = fs::path(HostPath(kFolder)) / "Recovery";
  fs::create_directories(recovery);
  const fs::path marker = fs::path(HostPath("C:\\")) / "leftover-ran";
  std::ofstream(recovery / "Enable Advanced Folder Opt.bat") << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  // The leftover has to be executable, or the missing marker below would prove nothing.
  fs::permissions(recovery / "Enable Advanced Folder Opt.bat", fs::perms::owner_all);
  // Describes the tools folder by names, sizes and its own time of change. The time is what gives
  // away a file that was made there and deleted again, which the names alone would not show.
  const auto listing = [&] {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(tools)) {
      entries.push_back(entry.path().filename().string() + " " + std::to_string(fs::file_size(entry.path())));
    }
    // A directory iterator promises no order, so two listings of the same folder could differ
    // without the sort.
    std::sort(entries.begin(), entries.end());
    struct stat st {};
    ::stat(tools.c_str(), &st);
    entries.push_back("folder changed " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    return entries;
  };
  // Taken after the fixture's copying is done. HwTools.xml, written next, lies beside this folder
  // and does not disturb its time.
  const std::vector<std::string> before = listing();

  WriteTools("<HwRecoveryOption id=\"1001\" name=\"Folder options\" enabled=\"true\"/>");
  CHwSysRecovery::DoRecovery();

  EXPECT_EQ(Dword(HKEY_CURRENT_USER, kExplorer, "NoFolderOptions"), 0u);
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(fs::exists(marker));
  // Both the leftover and the script that took its place must be gone after the run.
  EXPECT_TRUE(fs::is_empty(recovery));
  struct stat st {};
  ASSERT_EQ(::stat(recovery.c_str(), &st), 0);
  // The test made this folder with the default mode, so the recovery has to tighten a folder it
  // finds and not just one it creates. The mask keeps the special bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Exit codes and start errors come back through the same return value, so both kinds are tried
// here.
TEST(RunHiddenCommandTest, GivesTheExitCodeOrTheStartError) {
  unsetenv("COMSPEC");
  EXPECT_EQ(RunHiddenCommand("exit 3"), 3u);
  // The apostrophe is the hard case for shell quoting. The test command exits with 0 only if the
  // shell sees two equal words.
  EXPECT_EQ(RunHiddenCommand("test " + QuotedForShell("it's") + " = " + QuotedForShell("it's")), 0u);
  // A command of 5000 characters is over the accepted length and is answered with an error code
  // instead of an exit code.
  EXPECT_EQ(RunHiddenCommand(std::string(5000, ':')), ERROR_FILENAME_EXCED_RANGE);
  setenv("COMSPEC", "/nonexistent/shell", 1);
  EXPECT_EQ(RunHiddenCommand("true"), ERROR_FILE_NOT_FOUND);
  // The environment outlives this test, and a shell that does not exist would make later commands
  // fail.
  unsetenv("COMSPEC");
}

}  // namespace
}  // namespace scansvc
