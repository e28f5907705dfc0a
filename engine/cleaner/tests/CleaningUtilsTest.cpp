// The cleaning utilities' repairs, each made through the quarantine record's fixes and
// undone by the record's restore; and the file and registry traces cleaned end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "engine/cleaner/CleaningUtils.h"
#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/tests/QuarantineTestMachine.h"
#include "engine/quarantine/tests/RegistrySnapshot.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "platform/text.h"

namespace {

constexpr const char* kEvil = "C:\\evil.exe";
constexpr const char* kEvilDll = "C:\\Windows\\System32\\evil.dll";

// The keys are written under ControlSet001, while the tests mostly address them through
// CurrentControlSet, so both names must reach the same data. Entries for the evil program sit
// beside harmless ones, which lets a test see a repair that removes too much.
constexpr const char* kMachine = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Services\evilsvc]
"ImagePath"="C:\\evil.exe"
"Type"=dword:00000010

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Services\evilsvc\Parameters]
"Mode"=hex:01,02

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Services\goodsvc]
"ImagePath"="C:\\good.exe"

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Enum\Root\LEGACY_evilsvc\0000]
"Service"="evilsvc"

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Control\Lsa]
"Security Packages"=hex(7):6b,00,65,00,72,00,62,00,65,00,72,00,6f,00,73,00,00,00,65,00,76,00,69,00,6c,00,00,00,00,00
"Authentication Packages"=hex(7):6d,00,73,00,76,00,31,00,5f,00,30,00,00,00,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run]
"Evil"="\"C:\\evil.exe\" /start"
"Good"="C:\\good.exe"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon]
"Userinit"="C:\\Windows\\system32\\userinit.exe, C:\\evil.exe ,"
)";

// Every test works on this one prepared machine and on the single quarantine record of the base
// fixture, so all repairs made in a test are undone by one Restore.
class CleaningUtilsTest : public QuarantineTestMachine {
 protected:
  void SetUp() override {
    QuarantineTestMachine::SetUp();
    MakeProfileFolders();
    WriteHostFile(kEvil, "MZ evil program");
    WriteHostFile("C:\\good.exe", "MZ good program");
    WriteHostFile(kEvilDll, "MZ evil library");
    ASSERT_EQ(platform::RegImport(kMachine), ERROR_SUCCESS);
    ASSERT_TRUE(sd_.Initialize());
    ASSERT_TRUE(utils_.Create(&sd_));
    ASSERT_TRUE(cleaning_.Create(&utils_, &options_));
    // Ties the repairs to the record that Restore later reads back; the traces reach the same
    // utilities through cleaner_.
    cleaning_.SetQuarantineRecord(&record_);
    cleaner_.cleaningUtils = &cleaning_;
  }
  // Torn down from the user to the used: the cleaning utilities hold the record and were created
  // over utils_, so they go first.
  void TearDown() override {
    cleaning_.Dispose();
    record_.Close();
    utils_.Dispose();
    QuarantineTestMachine::TearDown();
  }
  // A text snapshot of two HKEY_LOCAL_MACHINE subtrees, compared before and after. A change in
  // another hive or subtree would not show in it.
  std::string Machine() {
    return RegistryTree(HKEY_LOCAL_MACHINE, "SYSTEM") + RegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
  }
  std::string Value(const char* key, const char* name) {
    std::string text;
    if (!RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, key, name, text)) return "<none>";
    return text;
  }
  bool Restore() { return RestoreOrDelete(true, RecordPath()); }

  SystemData sd_;
  cleaner::CleaningUtils cleaning_;
  Cleaner cleaner_;
};

// A missing collaborator makes Create fail, and for missing utilities the last error is checked
// too.
TEST_F(CleaningUtilsTest, CreateNeedsBothCollaboratorsAndTheParserGetsFreshDocuments) {
  cleaner::CleaningUtils other;
  EXPECT_FALSE(other.Create(nullptr, &options_));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_FALSE(other.Create(&utils_, nullptr));
  CustomXMLParser* parser = cleaning_.GetNewXMLParser();
  ASSERT_NE(parser, nullptr);
  ASSERT_NE(parser->Document(), nullptr);
  parser->Document()->append_child("x");
  // The parser object is reused but its document is emptied, so the "x" node added above is gone.
  // Nodes from an earlier document must not be kept across calls.
  EXPECT_EQ(cleaning_.GetNewXMLParser(), parser);
  EXPECT_FALSE(parser->Document()->first_child());
  // Without a rootkit engine loaded there is no handle.
  EXPECT_FALSE(cleaning_.OpenREHandle());
  EXPECT_EQ(cleaning_.reHandle, 0u);
}

// Four independent repairs write into one record before anything is checked, so the final
// comparison also proves that their undo steps do not disturb each other.
TEST_F(CleaningUtilsTest, RepairsRemoveOnlyWhatNamesTheFileAndARestoreUndoesThemAll) {
  const std::string before = Machine();
  EXPECT_TRUE(cleaning_.RemoveService("evilsvc"));
  // Userinit is a comma-separated list. Only the entry for the file goes, together with the spaces
  // around it, and the comma after userinit.exe stays.
  EXPECT_TRUE(cleaning_.RemoveIfRunningAsWinlogon(kEvil));
  // The Run value holds the path in quotes followed by an argument, so the match has to work on
  // the program inside the command line and not on the whole text.
  EXPECT_TRUE(cleaning_.KillAutoRunLocationsRegistryAll(kEvil));
  EXPECT_TRUE(cleaning_.FixAllLSAPackages(kEvilDll));

  EXPECT_FALSE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\evilsvc"));
  // The whole LEGACY_evilsvc key has to go, not just its 0000 subkey.
  EXPECT_FALSE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE,
                                                "SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_evilsvc"));
  EXPECT_TRUE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\goodsvc"));
  const char* run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, run, "Evil", nullptr));
  EXPECT_EQ(Value(run, "Good"), "C:\\good.exe");
  EXPECT_EQ(Value("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit"),
            "C:\\Windows\\system32\\userinit.exe,");
  DWORD type = 0;
  std::vector<BYTE> packages;
  ASSERT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Lsa",
                                                "Security Packages", &type, packages),
            0);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The explicit length 9 keeps the null after the eight letters, and the final argument adds a
  // second one. That makes 10 UTF-16 units, or 20 bytes, ending in the double null that closes a
  // REG_MULTI_SZ list.
  EXPECT_EQ(packages, platform::Utf8ToUtf16Le(std::string("kerberos\0", 9), true));

  ASSERT_TRUE(Restore());
  EXPECT_EQ(Machine(), before);
  // A completed restore also removes the record file.
  EXPECT_FALSE(HostFileExists(RecordPath()));
}

// Two kinds of "nothing done" are told apart: an unusable service name is refused with false,
// while a file that nothing refers to counts as success.
TEST_F(CleaningUtilsTest, NothingNamesTheFileNothingChanges) {
  const std::string before = Machine();
  EXPECT_FALSE(cleaning_.RemoveService(""));
  EXPECT_FALSE(cleaning_.RemoveService(nullptr));
  // A name that carries a path is refused. The service goodsvc exists, so a key removed by mistake
  // would show in the snapshot.
  EXPECT_FALSE(cleaning_.RemoveService("..\\goodsvc"));
  EXPECT_TRUE(cleaning_.RemoveIfRunningAsWinlogon("C:\\other.exe"));
  EXPECT_TRUE(cleaning_.KillAutoRunLocationsRegistryAll("C:\\other.exe"));
  EXPECT_TRUE(cleaning_.FixAllLSAPackages("C:\\other.dll"));
  EXPECT_TRUE(cleaning_.FixLSPEntries("C:\\other.dll", "CurrentControlSet"));
  EXPECT_EQ(Machine(), before);
  // No repair was recorded, so no record file may appear on disk either.
  EXPECT_FALSE(HostFileExists(RecordPath()));
}

// Of five catalog entries the third names the file. Its removal must close the gap, because the
// entries are numbered without holes and counted in a separate value: old 4 becomes 3, old 5
// becomes 4, and the count drops to 4.
TEST_F(CleaningUtilsTest, LayeredProviderEntriesAreRemovedRenumberedAndRestored) {
  const std::string catalog =
      "SYSTEM\\ControlSet001\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries";
  std::string reg = "Windows Registry Editor Version 5.00\n\n";
  for (int i = 1; i <= 5; ++i) {
    // The path is stored with %SystemRoot% while the repair is given C:\Windows, so the two match
    // only after the variable is expanded.
    const std::string dll = i == 3 ? "%SystemRoot%\\System32\\evil.dll" : "mswsock" + std::to_string(i) + ".dll";
    std::string hex;
    for (char c : dll) {
      char byte[4];
      // Each character becomes two hex digits and a comma, which with the terminator fills the
      // four bytes. The cast through unsigned char keeps high characters from being sign-extended
      // into more digits.
      std::snprintf(byte, sizeof byte, "%02x,", static_cast<unsigned>(static_cast<unsigned char>(c)));
      hex += byte;
    }
    // The path ends with a null byte and further bytes follow it, so the item is binary data and
    // not just a string.
    reg += "[HKEY_LOCAL_MACHINE\\" + catalog + "\\00000000000" + std::to_string(i) +
           "]\n\"PackedCatalogItem\"=hex:" + hex + "00,ab,cd\n\n";
  }
  // Cutting the last path component leads to the parent key, where the entry count is kept.
  reg +=
      "[HKEY_LOCAL_MACHINE\\" + catalog.substr(0, catalog.rfind('\\')) + "]\n\"Num_Catalog_Entries\"=dword:00000005\n";
  ASSERT_EQ(platform::RegImport(reg), ERROR_SUCCESS);
  const std::string before = Machine();

  EXPECT_TRUE(cleaning_.FixLSPEntries(kEvilDll, "CurrentControlSet"));
  std::list<std::string> entries;
  cleaning_.ListLSPCatalogEntries("CurrentControlSet", entries);
  EXPECT_EQ(entries, (std::list<std::string>{"000000000001", "000000000002", "000000000003", "000000000004"}));
  DWORD type = 0;
  std::vector<BYTE> item;
  ASSERT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, (catalog + "\\000000000004").c_str(),
                                                "PackedCatalogItem", &type, item),
            0);
  // The twelve characters of the former fifth entry now sit under number 4, which shows that the
  // contents moved and not just the key names.
  EXPECT_EQ(std::string(item.begin(), item.begin() + 12), "mswsock5.dll");
  std::vector<BYTE> count;
  EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, catalog.substr(0, catalog.rfind('\\')).c_str(),
                                                "Num_Catalog_Entries", &type, count),
            0);
  // The count is a DWORD, so 4 reads as little-endian bytes.
  EXPECT_EQ(count, (std::vector<BYTE>{4, 0, 0, 0}));

  ASSERT_TRUE(Restore());
  EXPECT_EQ(Machine(), before);
}

// Two shortcuts in the same folder differ in their target, and only the one that leads to the file
// may go.
TEST_F(CleaningUtilsTest, StartupShortcutToTheFileGoesToQuarantineAndComesBack) {
  const std::string startup = sd_.GetSpecialFolder("%STARTUP%");
  ASSERT_FALSE(startup.empty());
  platform::ShellLink link;
  link.localBasePath = kEvil;
  const std::vector<BYTE> bytes = platform::BuildShellLink(link);
  const std::string evilLink = startup + "\\evil.lnk";
  WriteHostFile(evilLink, std::string(bytes.begin(), bytes.end()));
  link.localBasePath = "C:\\good.exe";
  const std::vector<BYTE> goodBytes = platform::BuildShellLink(link);
  WriteHostFile(startup + "\\good.lnk", std::string(goodBytes.begin(), goodBytes.end()));

  EXPECT_TRUE(cleaning_.RemoveStartupShortcuts(kEvil));
  EXPECT_FALSE(HostFileExists(evilLink));
  EXPECT_TRUE(HostFileExists(startup + "\\good.lnk"));
  // One data file means that the harmless shortcut was not backed up or moved.
  EXPECT_EQ(DataFiles().size(), 1u);

  ASSERT_TRUE(Restore());
  ASSERT_TRUE(HostFileExists(evilLink));
  // Compared byte for byte, since a rebuilt shortcut with the same target would not be the
  // original file.
  EXPECT_EQ(ReadHostFile(evilLink), std::string(bytes.begin(), bytes.end()));
}

// Lines are matched without regard to case and anywhere in the line, comments included, so the
// second, third and fifth of the five lines go and the other two keep their order and line ends.
TEST_F(CleaningUtilsTest, HostsLinesNamingTheFileGoAndTheFileComesBackWhole) {
  const std::string hosts = std::string(sd_.GetSpecialFolder("%SYSTEM%")) + "\\DRIVERS\\ETC\\HOSTS";
  const std::string original =
      "127.0.0.1 localhost\r\n1.2.3.4 c:\\evil.exe\r\n# C:\\EVIL.EXE\r\n10.0.0.1 keep.me\r\nC:\\Evil.exe\r\n";
  WriteHostFile(hosts, original);
  cleaning_.FixSystemFileReferences(kEvil);
  // A second backup would hold the already shortened text, and a restore could then bring that
  // back instead of the original.
  cleaning_.RemoveHostFileLine(kEvil);  // a second pass backs the file up no second time
  EXPECT_EQ(ReadHostFile(hosts), "127.0.0.1 localhost\r\n10.0.0.1 keep.me\r\n");
  EXPECT_EQ(DataFiles().size(), 1u);
  ASSERT_TRUE(Restore());
  EXPECT_EQ(ReadHostFile(hosts), original);
}

// ---------------------------------------------------------------------------------------
// The traces cleaned against the real record, fixes and utilities.

TEST_F(CleaningUtilsTest, FileTraceIsCleanedEndToEndAndRestored) {
  // The trace alone drives everything here: one Quarantine call moves the file and also clears the
  // Run value and the Userinit entry that refer to it.
  const std::string before = Machine();
  FileTrace file;
  file.threatId = kThreatId;
  file.cleaningContext = &cleaner_;
  file.Init(kEvil, {.computeMD5 = true});
  ASSERT_EQ(file.Quarantine(), 1);
  EXPECT_FALSE(HostFileExists(kEvil));
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(
      HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Evil", nullptr));
  EXPECT_EQ(Value("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit"),
            "C:\\Windows\\system32\\userinit.exe,");
  // Starts as true so that the false expected below can come only from the save, which reports
  // that the record does hold fixes.
  bool noFixes = true;
  ASSERT_TRUE(record_.SaveQuarantineRecdXML(3, &noFixes));
  EXPECT_FALSE(noFixes);

  ASSERT_TRUE(Restore());
  EXPECT_EQ(ReadHostFile(kEvil), "MZ evil program");
  EXPECT_EQ(Machine(), before);
  // The stored copy is used up by the restore, leaving no data file behind.
  EXPECT_TRUE(DataFiles().empty());
}

// One trace covers a whole key, the other a single value, and both write to the same record.
TEST_F(CleaningUtilsTest, RegistryTraceIsCleanedEndToEndAndRestored) {
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\EvilCorp]\n"
                                "\"A\"=\"a\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\EvilCorp\\Deep]\n\"B\"=dword:1\n"),
            ERROR_SUCCESS);
  const std::string before = Machine();
  RegistryTrace key;
  key.threatId = kThreatId;
  key.cleaningContext = &cleaner_;
  // A null value name makes the trace stand for the key itself, so the subkey Deep goes with it.
  key.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\EvilCorp", nullptr, -1, nullptr);
  RegistryTrace value;
  value.threatId = kThreatId;
  value.cleaningContext = &cleaner_;
  // With a value name given, only that value is removed and the Run key remains.
  value.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Good", REG_SZ, nullptr);
  ASSERT_EQ(key.Quarantine(), 1);
  ASSERT_EQ(value.Quarantine(), 1);
  EXPECT_FALSE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\EvilCorp"));
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(
      HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Good", nullptr));

  ASSERT_TRUE(Restore());
  EXPECT_EQ(Machine(), before);
}

}  // namespace
