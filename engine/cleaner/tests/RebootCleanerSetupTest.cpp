/*
 * Exercises how work for the next boot is recorded in two fix files and how the two programs that
 * carry it out are registered. A run opens the files, adds file and registry records, and closes;
 * the records reach the disk at the close, so tests look at the files only after it. Registration
 * goes to two places: the BootExecute multi-string, compared here byte for byte, and a value under
 * the Run key. Registering under Run also adds a record, so it has to happen between open and
 * close. The second fixture adds the program file and command line which that step depends on.
 */
#include "engine/threat/RebootCleanerSetup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/tests/RebootSetupFixture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"

namespace {

constexpr const char* kRegFixes = "C:\\WINDOWS\\SYSTEM32\\QDRC.dat";
constexpr const char* kFileFixes = "C:\\Engine\\QDFC.dat";
// The argument is the engine folder C:\Engine in its device form, not with a drive letter.
constexpr const char* kEngineEntry = "QDBD.exe /d \\Device\\HarddiskVolume1\\Engine";
constexpr const char* kAutocheck = "autocheck autochk *";

// A multi-string as the registry holds it: each string and a NUL, then one more NUL, in UTF-16LE.
std::vector<BYTE> MultiString(const std::vector<std::string>& strings) {
  // With one string "ab" the result is 61 00 62 00, then 00 00 for the string's end and 00 00 for
  // the list's end. No strings at all give just two zero bytes, and one empty string gives four.
  // Widening each byte with a zero is right for ASCII text only.
  std::string joined;
  for (const std::string& s : strings) {
    joined += s;
    joined += '\0';
  }
  joined += '\0';
  std::vector<BYTE> bytes;
  for (unsigned char c : joined) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  return bytes;
}

// Gives the form that hex values take in registry import text: the bytes 0A and FF become "0a,ff".
std::string HexList(const std::vector<BYTE>& bytes) {
  std::string out;
  for (BYTE b : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", b);
    if (!out.empty()) out += ',';
    out += digits;
  }
  return out;
}

class RebootCleanerSetupTest : public RebootSetupFixture {
 protected:
  void TearDown() override {
    // The command line belongs to the whole process, so what a test set must not reach the next
    // one.
    platform::SetCommandLine("");
    RebootSetupFixture::TearDown();
  }

  static void Import(const std::string& body) {
    // A failed ASSERT leaves only this function, not the test that called it; the test is marked
    // as failed but runs on.
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n" + body), ERROR_SUCCESS);
  }
  // The type hex(7) is REG_MULTI_SZ. Going through raw bytes lets a test plant a list that doesn't
  // end properly, which a call taking strings could not do.
  static void ImportBootExecute(const std::vector<BYTE>& data) {
    Import("[HKEY_LOCAL_MACHINE\\" + std::string(RebootCleanerSetup::kSessionManagerKey) +
           "]\n\"BootExecute\"=hex(7):" + HexList(data) + "\n");
  }
  // A failed read marks the test as failed and gives back what was read, so callers need no check
  // of their own. The type is handed over only when asked for.
  static std::vector<BYTE> BootExecute(DWORD* type = nullptr) {
    DWORD read = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, RebootCleanerSetup::kSessionManagerKey,
                                                  RebootCleanerSetup::kBootExecuteValue, &read, data),
              0);
    if (type != nullptr) *type = read;
    return data;
  }
  // Registration is refused without this file, so tests that expect it to succeed call this first.
  void InstallBootProgram() const { WriteHostFile("C:\\WINDOWS\\SYSTEM32\\QDBD.exe", "MZ"); }
};

// Nothing recorded, or only calls that record nothing: no next-boot file is left behind.
TEST_F(RebootCleanerSetupTest, EmptyRunLeavesNoFixFiles) {
  struct Case {
    const char* name;
    void (*record)(RebootCleanerSetup&);
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
  // Each one breaks a single condition and keeps the other arguments usable, so the refusal can
  // have only one cause.
  const Case cases[] = {
      {"nothing", [](RebootCleanerSetup&) {}},
      {"empty path", [](RebootCleanerSetup& s) { s.AddFileForRebootCleaner("", {}); }},
      {"null path", [](RebootCleanerSetup& s) { s.AddFileForRebootCleaner(nullptr, {.isFolder = true}); }},
      {"missing file", [](RebootCleanerSetup& s) { s.AddFileForRebootCleaner("C:\\none\\x.exe", {}); }},
      {"null hive", [](RebootCleanerSetup& s) { s.AddRegEntryForRebootCleaner(nullptr, "SOFTWARE\\X", "v", false); }},
      {"empty key", [](RebootCleanerSetup& s) { s.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "", "v", false); }},
      {"value without name",
       [](RebootCleanerSetup& s) { s.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same object is opened and closed for every case, so this also shows that it can be used
    // again, and that a record left over from one case would surface in the next.
    ASSERT_TRUE(setup_.OpenRebootFixesFiles());
    EXPECT_EQ(setup_.RegFixesPath(), kRegFixes);
    EXPECT_EQ(setup_.FileFixesPath(), kFileFixes);
    c.record(setup_);
    EXPECT_FALSE(setup_.IsRebootRequired());
    setup_.CloseRebootFixesFiles();
    EXPECT_FALSE(HostFileExists(kRegFixes));
    EXPECT_FALSE(HostFileExists(kFileFixes));
  }
}

// Files and values recorded while closed are dropped; nothing appears.
TEST_F(RebootCleanerSetupTest, RecordsIntoClosedFilesAreDropped) {
  // The file really exists here. A missing file is ignored even when the fix files are open, so
  // without this the test would pass for the wrong reason.
  MakeHostFolder("C:\\Temp");
  WriteHostFile("C:\\Temp\\x.exe", "x");
  setup_.AddFileForRebootCleaner("C:\\Temp\\x.exe", {});
  setup_.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "v", false);
  EXPECT_FALSE(setup_.IsRebootRequired());
  setup_.CloseRebootFixesFiles();
  EXPECT_FALSE(HostFileExists(kRegFixes));
  EXPECT_FALSE(HostFileExists(kFileFixes));
}

// A fix file that is there but cannot be written refuses the open, and records asked for
// then are reported lost at close; so is a record whose file became unwritable meanwhile.
TEST_F(RebootCleanerSetupTest, RecordsThatCannotBeKeptAreReported) {
  MakeHostFolder("C:\\Temp");
  WriteHostFile("C:\\Temp\\x.exe", "x");
  const auto record = [this] {
    setup_.AddFileForRebootCleaner("C:\\Temp\\x.exe", {});
    setup_.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "v", false);
  };
  // One file at a time is made read-only, which shows that either of them alone is enough to
  // refuse the open and to make the close report a loss.
  for (const char* path : {kRegFixes, kFileFixes}) {
    SCOPED_TRACE(path);
    WriteHostFile(path, "old\r\n");
    ASSERT_TRUE(platform::SetFileAttributes(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(setup_.OpenRebootFixesFiles());
    record();
    EXPECT_FALSE(setup_.CloseRebootFixesFiles());
    EXPECT_EQ(ReadHostFile(path), "old\r\n");
    ASSERT_TRUE(platform::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL));
    // Removed so that the next round has only its own unwritable file. The registry file is
    // deleted as well, and that result is dropped because in the first round it is already gone.
    ASSERT_TRUE(platform::DeleteFile(path));
    (void)platform::DeleteFile(kRegFixes);
  }
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  record();
  // Planted after the records were accepted. The close then fails and the old text stays, which
  // shows that records are held until the close and not written as they come.
  WriteHostFile(kFileFixes, "old\r\n");
  ASSERT_TRUE(platform::SetFileAttributes(kFileFixes, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(setup_.CloseRebootFixesFiles());
  EXPECT_EQ(ReadHostFile(kFileFixes), "old\r\n");
  ASSERT_TRUE(platform::SetFileAttributes(kFileFixes, FILE_ATTRIBUTE_NORMAL));
  // Nothing asked for, nothing lost, whatever the file.
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  // The loss reported by the previous close doesn't carry over: a new open starts with a clean
  // state.
  EXPECT_TRUE(setup_.CloseRebootFixesFiles());
}

TEST_F(RebootCleanerSetupTest, RecordsHaveTheirExactLayout) {
  // Paths must exist to be recorded, and the drive letter is replaced by the device name, so
  // C:\Temp\x.exe becomes \Device\HarddiskVolume1\Temp\x.exe. A folder is told from a file by its
  // closing backslash. Recording the same folder twice gives two lines, as repeats are not merged.
  MakeHostFolder("C:\\Temp\\Bad");
  WriteHostFile("C:\\Temp\\x.exe", "x");
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  setup_.AddFileForRebootCleaner("C:\\Temp\\x.exe", {});
  setup_.AddFileForRebootCleaner("C:\\Temp\\Bad", {.isFolder = true});    // no trailing backslash given
  setup_.AddFileForRebootCleaner("C:\\Temp\\Bad\\", {.isFolder = true});  // one given: not doubled
  setup_.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bad", "Val", false);
  // With the last argument true the whole key is meant, so the null name is accepted and the block
  // has no valueName line. With false an empty name would record nothing.
  setup_.AddRegEntryForRebootCleaner(HKEY_CURRENT_USER, "Software\\Worse", nullptr, true);
  EXPECT_TRUE(setup_.IsRebootRequired());
  setup_.CloseRebootFixesFiles();

  EXPECT_EQ(ReadHostFile(kFileFixes), "\\Device\\HarddiskVolume1\\Temp\\x.exe\r\n"
                                      "\\Device\\HarddiskVolume1\\Temp\\Bad\\\r\n"
                                      "\\Device\\HarddiskVolume1\\Temp\\Bad\\\r\n");
  EXPECT_EQ(ReadHostFile(kRegFixes), "BEGIN\r\nhive=HKLM\r\nkey=SOFTWARE\\Bad\r\nvalueName=Val\r\nEND\r\n"
                                     "BEGIN\r\nhive=HKCU\r\nkey=Software\\Worse\r\nEND\r\n");
}

// The files wait for the next boot: a later run adds to them, and an empty later run keeps them.
TEST_F(RebootCleanerSetupTest, LaterRunsAppendToWaitingFiles) {
  WriteHostFile(kRegFixes, "BEGIN\r\nhive=HKLM\r\nkey=A\r\nEND\r\n");
  WriteHostFile(kFileFixes, "\\Device\\HarddiskVolume1\\old.exe\r\n");
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  // Closed without a record: neither file may be emptied or deleted, though a run that finds no
  // files leaves none behind.
  setup_.CloseRebootFixesFiles();
  EXPECT_EQ(ReadHostFile(kRegFixes), "BEGIN\r\nhive=HKLM\r\nkey=A\r\nEND\r\n");
  EXPECT_EQ(ReadHostFile(kFileFixes), "\\Device\\HarddiskVolume1\\old.exe\r\n");

  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  setup_.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "B", nullptr, true);
  setup_.CloseRebootFixesFiles();
  // The new block follows the old one directly, with no separator and without the old block being
  // read or changed.
  EXPECT_EQ(ReadHostFile(kRegFixes), "BEGIN\r\nhive=HKLM\r\nkey=A\r\nEND\r\nBEGIN\r\nhive=HKLM\r\nkey=B\r\nEND\r\n");
}

TEST_F(RebootCleanerSetupTest, OpenNeedsSystemFolder) {
  // A SystemData that was never filled has no system folder, and the registry fix file lives in
  // that folder. Create accepts such data, so it is the open that has to refuse; the record added
  // afterwards is dropped. Only a null pointer makes Create itself fail.
  RebootCleanerSetup other;
  SystemData empty;
  ASSERT_TRUE(other.Create(&empty));
  EXPECT_FALSE(other.OpenRebootFixesFiles());
  other.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "v", false);
  other.Reset();
  EXPECT_FALSE(HostFileExists(kRegFixes));
  EXPECT_FALSE(other.Create(nullptr));
}

// Registering keeps the system's own entries first and unchanged, and never adds a second entry.
TEST_F(RebootCleanerSetupTest, BootProgramRegisteredOnce) {
  struct Case {
    const char* name;
    bool present;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  // An empty string in the old list must be dropped: if the new entry were put after it, the two
  // NULs in front would end the list before the entry is reached. In the last case our program is
  // recognised by its name in any letter case, and the entry stays as it is, old argument
  // included.
  const Case cases[] = {
      {"no value", false, {}, {kEngineEntry}},
      {"empty list", true, {}, {kEngineEntry}},
      {"list left by unregistering", true, {""}, {kEngineEntry}},  // two NUL characters
      {"system entry", true, {kAutocheck}, {kAutocheck, kEngineEntry}},
      {"already there", true, {kAutocheck, "qdbd.exe /d old"}, {kAutocheck, "qdbd.exe /d old"}},
  };
  InstallBootProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value left by the previous case has to go, since the first case needs it absent and a
    // row with present set to false imports nothing.
    static_cast<void>(platform::RegDeleteTree(HKEY_LOCAL_MACHINE,
                                              RebootCleanerSetup::kSessionManagerKey));  // may be absent
    if (c.present) ImportBootExecute(MultiString(c.before));
    ASSERT_TRUE(setup_.SetupRebootFileSysCleaner());
    // The second call must find the entry made by the first and still report success; the
    // comparison below would show a doubled entry.
    ASSERT_TRUE(setup_.SetupRebootFileSysCleaner());
    DWORD type = 0;
    EXPECT_EQ(BootExecute(&type), MultiString(c.after));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    bool found = false;
    std::vector<BYTE> data;
    ASSERT_TRUE(setup_.IsFileSysCleanerAlreadySetup(&found, &type, data));
    EXPECT_TRUE(found);
  }
}

TEST_F(RebootCleanerSetupTest, BootProgramNeedsItsExecutable) {
  EXPECT_FALSE(setup_.SetupRebootFileSysCleaner());
  // Set to true so that the test proves the call writes its answer. The call succeeds although
  // nothing is registered: its result says whether the list could be examined, and found says what
  // was there.
  bool found = true;
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(setup_.IsFileSysCleanerAlreadySetup(&found, &type, data));
  EXPECT_FALSE(found);
}

TEST_F(RebootCleanerSetupTest, UnregisterKeepsOtherEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<BYTE> after;
  };
  // The expected value is given as bytes because removing the only entry leaves four zero bytes,
  // the same as a list of one empty string, and doesn't delete the value. Our entry is matched in
  // any letter case and with any argument, while "QDB" shows that the start of the name is not
  // enough.
  const Case cases[] = {
      {"only ours", {kEngineEntry}, std::vector<BYTE>(4, 0)},
      {"system entry kept", {kAutocheck, "QdBd.exe /d x", "other"}, MultiString({kAutocheck, "other"})},
      {"not ours", {kAutocheck, "QDB"}, MultiString({kAutocheck, "QDB"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportBootExecute(MultiString(c.before));
    ASSERT_TRUE(setup_.RemoveRebootFileSysCleaner());
    EXPECT_EQ(BootExecute(), c.after);
  }
}

TEST_F(RebootCleanerSetupTest, BadlyEndedListIsRefused) {
  std::vector<BYTE> bad = MultiString({kAutocheck});
  // Takes off two UTF-16 NULs, the string's and the list's. The 19 characters with both NULs make
  // 42 bytes, so 38 remain and the text runs to the very end.
  bad.resize(bad.size() - 4);  // no terminating NULs
  ImportBootExecute(bad);
  // The program is in place so that the refusal can come only from the list.
  InstallBootProgram();
  EXPECT_FALSE(setup_.SetupRebootFileSysCleaner());
  EXPECT_FALSE(setup_.RemoveRebootFileSysCleaner());
  // A refused list is left byte for byte as it was, because rewriting it could damage the system's
  // own entries.
  EXPECT_EQ(BootExecute(), bad);
}

// Its program is looked for beside the running one: from the quoted command line, C:\Prog is taken
// as the folder and /scan is ignored. The base TearDown clears the command line again.
class RebootCleanerRunKeyTest : public RebootCleanerSetupTest {
 protected:
  void SetUp() override {
    RebootCleanerSetupTest::SetUp();
    WriteHostFile("C:\\Prog\\QDRC.exe", "MZ");
    platform::SetCommandLine("\"C:\\Prog\\app.exe\" /scan");
  }
  static std::string RunValue() {
    std::string value;
    EXPECT_TRUE(RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, RebootCleanerSetup::kRunKey,
                                                RebootCleanerSetup::kRunValue, value));
    return value;
  }
};

TEST_F(RebootCleanerRunKeyTest, RegistersAndRecordsItsOwnRemoval) {
  // Opened first because the registration puts a record into the fix files; that record alone is
  // what makes a reboot required here.
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  EXPECT_TRUE(setup_.SetupRebootRegCleaner());
  EXPECT_TRUE(setup_.IsRebootRequired());
  setup_.CloseRebootFixesFiles();
  DWORD type = 0;
  ASSERT_TRUE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, RebootCleanerSetup::kRunKey,
                                                     RebootCleanerSetup::kRunValue, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(RunValue(), "C:\\Prog\\QDRC.exe");
  // The record names the Run value just created, so carrying out the fixes at the next start also
  // removes the entry that started the program.
  EXPECT_EQ(ReadHostFile(kRegFixes), "BEGIN\r\nhive=HKLM\r\nkey=SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN\r\n"
                                     "valueName=QDRegRebootCleaner\r\nEND\r\n");
}

TEST_F(RebootCleanerRunKeyTest, ExistingRunValueGivesFalseAndNoRecord) {
  // Import text doubles each backslash, and the C++ literal doubles it again, hence four for one.
  // The existing path is kept although it differs from the one that would be written.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN]\n"
         "\"QDRegRebootCleaner\"=\"C:\\\\Old\\\\QDRC.exe\"\n");
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  EXPECT_FALSE(setup_.SetupRebootRegCleaner());
  EXPECT_FALSE(setup_.IsRebootRequired());
  setup_.CloseRebootFixesFiles();
  EXPECT_EQ(RunValue(), "C:\\Old\\QDRC.exe");
  EXPECT_FALSE(HostFileExists(kRegFixes));
}

TEST_F(RebootCleanerRunKeyTest, NeedsOpenFixFilesAndTheProgram) {
  EXPECT_FALSE(setup_.SetupRebootRegCleaner());  // fix files not open
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  // No QDRC.exe lies in this folder. Neither the Run value nor its removal record may remain, so a
  // failed registration leaves no half of the pair.
  platform::SetCommandLine("\"C:\\Elsewhere\\app.exe\"");
  EXPECT_FALSE(setup_.SetupRebootRegCleaner());
  setup_.CloseRebootFixesFiles();
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, RebootCleanerSetup::kRunKey,
                                                      RebootCleanerSetup::kRunValue, nullptr));
  EXPECT_FALSE(HostFileExists(kRegFixes));
}

// Registry records alone still register the boot-time program.
TEST_F(RebootCleanerRunKeyTest, OnlyRegistryFixesStillRegisterBothPrograms) {
  InstallBootProgram();
  ImportBootExecute(MultiString({kAutocheck}));
  ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  setup_.AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bad", nullptr, true);
  ASSERT_TRUE(setup_.IsRebootRequired());
  // Called while the fix files are still open, since the Run registration adds its own removal
  // record, and closing first would make that step fail.
  EXPECT_TRUE(setup_.SetupRebootCleaners());
  setup_.CloseRebootFixesFiles();
  EXPECT_EQ(BootExecute(), MultiString({kAutocheck, kEngineEntry}));
  EXPECT_EQ(RunValue(), "C:\\Prog\\QDRC.exe");
  // No file was recorded, so its fix file isn't created even though the boot program is
  // registered.
  EXPECT_FALSE(HostFileExists(kFileFixes));
}

}  // namespace
