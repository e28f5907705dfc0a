#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/tests/TraceTestMachine.h"
#include "include/QDRECommands.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Callers give a child a later creation time than its parent, such as 110 under 100, so the parent
// id cannot be taken for one reused by a newer process.
platform::FixtureProcess Process(DWORD id, DWORD parent, std::uint64_t created, const char* image) {
  platform::FixtureProcess p;
  p.id = id;
  p.parentId = parent;
  p.creationTime = created;
  p.image = image;
  return p;
}

class FileTraceTest : public TraceTestMachine {
 protected:
  // A file trace as the cleaner holds it when it calls Quarantine.
  template <typename T = FileTrace>
  T ToClean(const char* path, bool isHidden = false) {
    T trace;
    // The cast selects FileTrace's Init whatever T is; an Init declared in a derived class would
    // otherwise hide it.
    static_cast<FileTrace&>(trace).Init(path, {.hidden = isHidden});
    // Points at the fixture's cleaner, which outlives the trace, so returning the trace by value
    // is fine.
    trace.cleaningContext = &cleaner_;
    trace.threatId = 5;
    return trace;
  }
  std::vector<std::string>& Events() { return cleaningUtils_.events; }
};

TEST_F(FileTraceTest, FalsePositiveRules) {
  StartContext();
  // A second folder of each token: the 32-bit system folder and a second Windows folder.
  std::string wow = "C:\\Windows\\SysWOW64";
  sd_.AddSpecialFolder("%SYSTEM%", wow);
  std::string second = "C:\\WinOld";
  sd_.AddSpecialFolder("%WINDOWS%", second);
  // Two sorts of rule meet here. The rules for single files compare the whole path, so
  // wininit.ini.bak is no match. The folder rules compare a prefix, built for each folder
  // registered under the token, which is why C:\WinOld and SysWOW64 count too. Case is ignored in
  // both.
  const struct {
    const char* path;
    bool falsePositive;
  } cases[] = {
      {"c:\\windows\\wininit.ini", true},
      {"D:\\WINDOWS\\WININIT.INI", false},  // only the system drive's
      {"C:\\Windows\\wininit.ini.bak", false},
      {"C:\\autoexec.bat", true},
      {"D:\\AUTOEXEC.BAT", false},
      {"C:\\Windows\\LastGood\\Inf\\oem1.inf", true},
      {"C:\\Windows\\LASTGOOD\\INFO2\\x.dat", true},  // the prefix has no closing separator
      {"C:\\WinOld\\LastGood\\Inf\\oem1.inf", true},  // every Windows folder
      {"C:\\Windows\\system32\\CatRoot\\{F750E6C3}\\nt5.cat", true},
      {"C:\\Windows\\SysWOW64\\catroot2\\edb.log", true},  // not only the first system folder
      {"C:\\Windows\\SysWOW64\\evil.dll", false},
      {"C:\\System Volume Information\\_restore\\A0001.exe", true},
      {"D:\\System Volume Information\\x.exe", false},
      {"C:\\Windows\\system32\\evil.exe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTrace::IsFalsePositive(c.path, &utils_, nullptr), c.falsePositive) << c.path;
  }
  // With no path or no utilities the answer is false: nothing is excused without the means to
  // check it.
  EXPECT_FALSE(FileTrace::IsFalsePositive(nullptr, &utils_, nullptr));
  EXPECT_FALSE(FileTrace::IsFalsePositive("C:\\autoexec.bat", nullptr, nullptr));

  FileTrace trace;
  trace.key = "C:\\AUTOEXEC.BAT";
  EXPECT_TRUE(trace.IsFalsePositive(&utils_));
}

TEST_F(FileTraceTest, FolderRulesCoverEveryFolderOfAToken) {
  StartContext();
  std::string x86 = "C:\\Program Files (x86)";
  sd_.AddSpecialFolder("%PROGRAM_FILES%", x86);
  std::string wow = "C:\\Windows\\SysWOW64";
  sd_.AddSpecialFolder("%SYSTEM%", wow);
  // Covers the added folders as well as the first one, and a subfolder known by its place under
  // the added Program Files folder.
  for (const char* path : {"C:\\Program Files", "C:\\PROGRAM FILES (X86)", "c:\\windows\\syswow64",
                           "C:\\Program Files (x86)\\Common Files\\InstallShield"}) {
    FolderTrace folder;
    folder.Init(path);
    EXPECT_TRUE(folder.IsFalsePositive(&utils_)) << path;
  }
  // The rule protects the listed folders themselves. A folder inside one of them, such as Bad, can
  // still be a threat.
  FolderTrace other;
  other.Init("C:\\Program Files (x86)\\Bad");
  EXPECT_FALSE(other.IsFalsePositive(&utils_));
}

TEST_F(FileTraceTest, MissingFileNeedsNoFixUnlessHidden) {
  StartContext();
  FileTrace missing = ToClean("C:\\Gone\\evil.exe");
  // A file that is already gone counts as cleaned: the result is 1 and not even progress is
  // reported.
  EXPECT_EQ(missing.Quarantine(), 1);
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_THAT(cleaningUtils_.fix.calls, IsEmpty());

  // Only the rootkit engine sees a hidden file: it goes to the fix all the same.
  FileTrace hiddenFile = ToClean("C:\\Gone\\hidden.dat", true);
  EXPECT_EQ(hiddenFile.Quarantine(), 1);
  ASSERT_EQ(cleaningUtils_.fix.calls.size(), 1u);
  EXPECT_EQ(cleaningUtils_.fix.calls[0].op, "remediate");
  EXPECT_TRUE(cleaningUtils_.fix.calls[0].hidden);

  // It has a cleaning context, so the missing key is what makes it fail. The error is set for the
  // caller to read.
  FileTrace empty;
  empty.cleaningContext = &cleaner_;
  EXPECT_EQ(empty.Quarantine(), 0);
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_NULL_OBJECT));
}

TEST_F(FileTraceTest, FalsePositiveAndCancelStopBeforeAnyRepair) {
  WriteHostFile("C:\\Windows\\WININIT.INI", "[rename]");
  WriteHostFile("C:\\Bad\\evil.exe", "MZ");
  StartContext();
  // A false positive also returns 1, as if it had been cleaned, so the result alone does not show
  // that the file was left in place.
  EXPECT_EQ(ToClean("C:\\Windows\\WININIT.INI").Quarantine(), 1);
  EXPECT_THAT(Events(), IsEmpty());

  // The cancel is picked up from the progress report, which is why that one event is logged and no
  // repair follows.
  cleaningUtils_.goOn = false;
  EXPECT_EQ(ToClean("C:\\Bad\\evil.exe").Quarantine(), 3);
  EXPECT_THAT(Events(), ElementsAre("Progress 4 C:\\Bad\\evil.exe"));

  // Without a quarantine record nothing is touched.
  struct NoRecord : RecordingCleaningUtils {
    FileFix* GetFileFix() override { return nullptr; }
  } noRecord;
  // This recorder replaces the fixture's own, so it needs the utilities set, and a cleaner of its
  // own that points to it.
  noRecord.utils = &utils_;
  Cleaner cleaner;
  cleaner.cleaningUtils = &noRecord;
  FileTrace trace = ToClean("C:\\Bad\\evil.exe");
  trace.cleaningContext = &cleaner;
  EXPECT_EQ(trace.Quarantine(), 0);
  // Not even progress was reported, so the record is asked for before the cleaning announces
  // itself.
  EXPECT_THAT(noRecord.events, IsEmpty());
}

// Cleaning a running program: its service is stopped and removed, only approved processes
// end, and all of it happens before the file is handed to the fix.
TEST_F(FileTraceTest, RunningExecutableIsStoppedBeforeTheFix) {
  WriteHostFile("C:\\Bad\\evil.exe", "MZ");
  WriteHostFile("C:\\Other\\evil.exe", "MZ");
  WriteHostFile("C:\\Windows\\notepad.exe", "MZ");
  // The lock is the sign that the file is in use; without it no process is looked for, as the
  // last-resort test shows.
  SetLocked("C:\\Bad\\evil.exe");
  AddService("EvilSvc", "running", "C:\\Bad\\evil.exe");
  platform::ProcessTable& table = UseProcessTable();
  table.Add(Process(4, 0, 1, ""));
  table.Add(Process(100, 4, 100, "C:\\Bad\\evil.exe"));
  table.Add(Process(110, 100, 110, "C:\\Windows\\notepad.exe"));  // a child that is no threat
  table.Add(Process(120, 100, 120, "C:\\Bad\\evil.exe"));         // a child of the threat's own image
  table.Add(Process(200, 4, 200, "C:\\Other\\evil.exe"));         // the same name elsewhere
  StartContext();
  // Approves this one path. Processes 100 and 120 run it; 110 and 200 do not, and must survive.
  utils_.AddKillableImage("C:\\Bad\\evil.exe");
  // Drops whatever the setup recorded, so that the exact comparison below sees the requests of
  // Quarantine alone.
  platform::ClearServiceRequests();

  std::vector<DWORD> endedAtFix;
  std::vector<platform::ServiceRequest> serviceAtFix;
  // The state is copied at the moment the fix is called. Looking only after Quarantine returns
  // would not show that the processes and the service were stopped first.
  cleaningUtils_.fix.onRemediate = [&] {
    endedAtFix = table.Terminated();
    serviceAtFix = platform::ServiceRequests();
  };
  FileTrace trace = ToClean("C:\\Bad\\evil.exe");
  // The events carry the key as Init stored it, so the expected text is built from the key and not
  // from the literal.
  const std::string path = trace.key;
  EXPECT_EQ(trace.Quarantine(), 1);

  // The child 120 ends before its parent 100.
  EXPECT_THAT(endedAtFix, ElementsAre(120, 100));
  EXPECT_TRUE(table.Contains(110));
  EXPECT_TRUE(table.Contains(200));
  // Stopped, not deleted: removing its entries is the cleaning utilities' part.
  EXPECT_THAT(serviceAtFix, ElementsAre(platform::ServiceRequest{"ControlService", "EvilSvc", SERVICE_CONTROL_STOP}));
  // The order matters here: the service goes first, the registry and shortcut repairs follow, and
  // the file itself is handed over last.
  EXPECT_THAT(Events(), ElementsAre("Progress 4 " + path, "RemoveService EvilSvc", "RemoveIfRunningAsWinlogon " + path,
                                    "KillAutoRunLocationsRegistryAll " + path, "RemoveStartupShortcuts " + path,
                                    "FixSystemFileReferences " + path, "RemediateFile " + path));
}

// A process the approval refuses keeps running after the family walk; the last resort ends
// the processes of that very file, not every process of the same name.
TEST_F(FileTraceTest, LastResortKillMatchesTheWholePath) {
  WriteHostFile("C:\\Bad\\evil.exe", "MZ");
  WriteHostFile("C:\\Other\\evil.exe", "MZ");
  SetLocked("C:\\Bad\\evil.exe");
  platform::ProcessTable& table = UseProcessTable();
  table.Add(Process(4, 0, 1, ""));
  table.Add(Process(100, 4, 100, "C:\\Bad\\evil.exe"));
  table.Add(Process(200, 4, 200, "C:\\Other\\evil.exe"));
  StartContext();
  // No killable image: KillProcessCallback approves nothing.
  std::vector<DWORD> endedAtFix;
  cleaningUtils_.fix.onRemediate = [&] { endedAtFix = table.Terminated(); };
  EXPECT_EQ(ToClean("C:\\Bad\\evil.exe").Quarantine(), 1);
  EXPECT_THAT(endedAtFix, ElementsAre(100));
  EXPECT_TRUE(table.Contains(200));

  // A file that is not locked is not running: no process is looked for.
  WriteHostFile("C:\\Free\\evil.exe", "MZ");
  table.Add(Process(300, 4, 300, "C:\\Free\\evil.exe"));
  // The file exists and process 300 runs it, yet the process is left alone and the cleaning still
  // succeeds.
  EXPECT_EQ(ToClean("C:\\Free\\evil.exe").Quarantine(), 1);
  EXPECT_TRUE(table.Contains(300));
}

// A rootkit engine that lists one hidden process running C:\Bad\hidden.exe and records the
// processes it is asked to end.
struct FakeRootkitEngine {
  // Call is a plain static function without an object, so the ids are kept in a static list. It
  // outlives a test, hence the clearing before each use.
  static std::vector<std::uint32_t>& Killed() {
    static std::vector<std::uint32_t> killed;
    return killed;
  }
  static int Call(DWORD, int command, void* input, void*) {
    if (command == QDRE_CMD_PROCESS_WALK) {
      auto* request = static_cast<RootkitProcessWalkRequest*>(input);
      // Zeroed first, because the copy below brings the 17 characters of the path without a
      // terminator.
      RootkitProcessItem item{};
      item.processId = 300;
      const std::u16string image = u"C:\\Bad\\hidden.exe";
      std::copy(image.begin(), image.end(), item.imagePath);
      item.hidden = 1;
      // The item lives on this stack frame and the callback runs before the walk returns, so a
      // receiver has to copy what it wants to keep.
      request->callback(QDRE_ITEM_PROCESS, &item, request->context);
      return QDRE_STATUS_SUCCESS;
    }
    // For this command the input is a pointer to a 32-bit process id. Other commands are accepted
    // and ignored.
    if (command == QDRE_CMD_KILL_PROCESS) Killed().push_back(*static_cast<std::uint32_t*>(input));
    return QDRE_STATUS_SUCCESS;
  }
};

TEST_F(FileTraceTest, HiddenProcessesEndThroughTheRootkitEngine) {
  WriteHostFile("C:\\Bad\\hidden.exe", "MZ");
  SetLocked("C:\\Bad\\hidden.exe");
  platform::ProcessTable& table = UseProcessTable();
  // Process 300 is deliberately not added: the ordinary list does not know it, so its id can only
  // come from the engine's walk.
  table.Add(Process(4, 0, 1, ""));
  StartContext();
  cleaningUtils_.reEntry = &FakeRootkitEngine::Call;
  cleaningUtils_.reHandle = 7;
  FakeRootkitEngine::Killed().clear();
  FileTrace trace = ToClean("C:\\Bad\\hidden.exe", true);
  EXPECT_EQ(trace.Quarantine(), 1);
  EXPECT_THAT(FakeRootkitEngine::Killed(), ElementsAre(300u));
  // The kill went to the engine alone; the ordinary route ended nothing.
  EXPECT_THAT(table.Terminated(), IsEmpty());

  // Without the engine bound, the same file's processes are looked for in the ordinary list.
  cleaningUtils_.reEntry = nullptr;
  FakeRootkitEngine::Killed().clear();
  // Process 300 is not in the ordinary list, so nothing is ended, and the cleaning still counts as
  // done.
  EXPECT_EQ(ToClean("C:\\Bad\\hidden.exe", true).Quarantine(), 1);
  EXPECT_THAT(FakeRootkitEngine::Killed(), IsEmpty());
}

TEST_F(FileTraceTest, EachKindGetsItsRepairs) {
  const char* const kinds[] = {"C:\\Bad\\evil.dll", "C:\\Bad\\evil.ocx", "C:\\Bad\\evil.sys", "C:\\Bad\\evil.txt"};
  for (const char* file : kinds) WriteHostFile(file, "MZ");
  StartContext();
  // Created once for the whole loop, which then adds one value per file.
  ASSERT_TRUE(RegistryUtils::RegCreateNewSubKey(HKEY_LOCAL_MACHINE,
                                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"));
  // The extension decides the repairs. A dll adds the LSP and LSA steps, a sys gets the winlogon,
  // shortcut and system-reference steps of a program, and ocx and txt get only the shared-library
  // entry. Progress is first and the fix is last for each of them.
  const auto expected = [](const std::string& path) -> std::vector<std::string> {
    const std::string shared =
        "RegDelValue1 HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\SHAREDDLLS [" + path + "] 0";
    const std::string progress = "Progress 4 " + path;
    if (path.ends_with(".dll")) {
      return {progress, "FixLSPEntries CurrentControlSet " + path, "FixAllLSAPackages " + path,
              shared,   "KillAutoRunLocationsRegistryAll " + path, "RemediateFile " + path};
    }
    if (path.ends_with(".ocx")) return {progress, shared, "RemediateFile " + path};
    if (path.ends_with(".sys")) {
      return {progress,
              "RemoveIfRunningAsWinlogon " + path,
              shared,
              "KillAutoRunLocationsRegistryAll " + path,
              "RemoveStartupShortcuts " + path,
              "FixSystemFileReferences " + path,
              "RemediateFile " + path};
    }
    return {progress, shared, "RemediateFile " + path};
  };
  for (const char* file : kinds) {
    FileTrace trace = ToClean(file);
    // The value is named by the trace's key, so the trace has to be made first. The four bytes are
    // a little-endian 1.
    ASSERT_TRUE(
        RegistryUtils::SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                                        trace.key.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4));
    // One recorder serves the whole loop, so the events of the file before have to go.
    Events().clear();
    EXPECT_EQ(trace.Quarantine(), 1);
    EXPECT_EQ(Events(), expected(trace.key)) << file;
  }
}

TEST_F(FileTraceTest, ModuleUsageKeyGoesThroughTheRecord) {
  WriteHostFile("C:\\Bad\\evil.ocx", "MZ");
  StartContext();
  FileTrace trace = ToClean("C:\\Bad\\evil.ocx");
  const std::string usage = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\" + trace.key;
  // The key has to be there beforehand, so that there is something to delete.
  ASSERT_TRUE(RegistryUtils::RegCreateNewSubKey(HKEY_LOCAL_MACHINE, usage.c_str()));
  EXPECT_EQ(trace.Quarantine(), 1);
  // Expects a single call, with the parent key and the subkey named after the file passed apart.
  EXPECT_THAT(cleaningUtils_.registryFix.calls,
              ElementsAre("RegDelExistingKey HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\MODULEUSAGE [" +
                          trace.key + "] 110"));
}

TEST_F(FileTraceTest, ProtectedSystemFileSkipsTheRepairs) {
  WriteHostFile("C:\\Windows\\system32\\kernel32.dll", "MZ");
  StartContext();
  FileTrace trace = ToClean("C:\\Windows\\system32\\kernel32.dll");
  EXPECT_EQ(trace.Quarantine(), 1);
  // Its dll extension would otherwise bring the LSP, LSA and autorun repairs. Those are left out
  // for a protected file, but the file is still handed to the fix.
  EXPECT_THAT(Events(), ElementsAre("Progress 4 " + trace.key, "RemediateFile " + trace.key));
}

TEST_F(FileTraceTest, FixStatusDecidesTheResult) {
  WriteHostFile("C:\\Bad\\evil.dat", "x");
  StartContext();
  // Zero and positive statuses count as done, -1 and -3 as failed. For -2 the status is not
  // enough: the result is 1 only when the file is also listed for the next boot.
  const struct {
    int status;
    bool listed;
    int result;
  } cases[] = {
      {0, false, 1},  {7, false, 1}, {-1, false, 0},
      {-3, false, 0}, {-2, true, 1},  // left in place but going at the next boot
      {-2, false, 0},                 // left in place and staying: not done
  };
  for (const auto& c : cases) {
    cleaningUtils_.fix.status = c.status;
    cleaningUtils_.fix.listedForNextBoot = c.listed;
    // The file has to stay on disk between the cases: a missing file returns 1 without reaching
    // the fix, and the failure cases would then prove nothing.
    EXPECT_EQ(ToClean("C:\\Bad\\evil.dat").Quarantine(), c.result) << c.status << " " << c.listed;
  }
}

TEST_F(FileTraceTest, DerivedClassesCleanUnderTheirOwnKind) {
  WriteHostFile("C:\\Bad\\evil.dat", "x");
  StartContext();
  ProcessTrace process = ToClean<ProcessTrace>("C:\\Bad\\evil.dat");
  EXPECT_EQ(process.Quarantine(), 1);
  ASSERT_EQ(cleaningUtils_.fix.calls.size(), 1u);
  // The class supplies kind 2, where a plain file trace reports 4, and both the fix and the
  // progress report have to receive it.
  EXPECT_EQ(cleaningUtils_.fix.calls[0].kind, 2u);
  EXPECT_EQ(cleaningUtils_.progress.at(0).first, 2u);
}

TEST_F(FileTraceTest, LibraryBringsItsRegistrationsAndLoadPoints) {
  WriteHostFile("C:\\Bad\\evil.dll", "MZ");
  WriteHostFile("C:\\Bad\\evil.ocx", "MZ");
  // The entries form a chain. The dll path leads to the class id, and the class id leads to the
  // ProgID, the text/evil filter, the helper object and the toolbar value, none of which name the
  // file. The Run value names it directly. The text/good filter belongs to another class id and
  // must not be collected.
  ASSERT_EQ(
      platform::RegImport(
          "Windows Registry Editor Version 5.00\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32]\n"
          "@=\"C:\\\\Bad\\\\evil.dll\"\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\ProgID]\n"
          "@=\"Evil.Object\"\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Evil.Object]\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Filter\\text/evil]\n"
          "\"CLSID\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Filter\\text/good]\n"
          "\"CLSID\"=\"{99999999-2222-3333-4444-555555555555}\"\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\"
          "{11111111-2222-3333-4444-555555555555}]\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar]\n"
          "\"{11111111-2222-3333-4444-555555555555}\"=hex:00\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
          "\"Evil\"=\"C:\\\\Bad\\\\evil.dll\"\n"),
      ERROR_SUCCESS);
  StartContext();
  FileTrace dll;
  dll.Init("C:\\Bad\\evil.dll");
  dll.CollectDerivatives(41, &scanner_);
  std::vector<std::string> keys;
  for (const StoredTrace& t : sink_.stored) {
    EXPECT_EQ(t.threatId, 41u) << t.key;
    EXPECT_TRUE(t.isDerived) << t.key;
    // Brought to upper case, so that the comparison does not depend on how the registry or the
    // collectors spell a path.
    keys.push_back(platform::ToUpperAscii(t.key));
  }
  const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
  // The number after the path is -1 for a key; for a value it is the registry type, 3 for the
  // binary toolbar entry and 1 for the Run string. Evil.Object is expected under both roots. The
  // check asks only that these traces are present, so further ones and another order would pass.
  for (const std::string& expected : {
           "HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\CLSID\\" + clsid + " -1",
           std::string("HKEY_CLASSES_ROOT\\EVIL.OBJECT -1"),
           std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\EVIL.OBJECT -1"),
           std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\PROTOCOLS\\FILTER\\TEXT/EVIL -1"),
           "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\BROWSER HELPER OBJECTS\\" +
               clsid + " -1",
           "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR\\" + clsid + " 3",
           std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN\\EVIL 1"),
       }) {
    EXPECT_THAT(keys, ::testing::Contains(expected));
  }
  for (const std::string& key : keys) EXPECT_EQ(key.find("TEXT/GOOD"), std::string::npos) << key;
  EXPECT_EQ(dll.scanner, &scanner_);  // the collectors store under the trace's owner
  EXPECT_EQ(dll.threatId, 41u);

  // A control gives no derivative, and neither does a file the system protects.
  sink_.stored.clear();
  FileTrace ocx;
  ocx.Init("C:\\Bad\\evil.ocx");
  ocx.CollectDerivatives(41, &scanner_);
  WriteHostFile("C:\\Windows\\system32\\kernel32.dll", "MZ");
  FileTrace system;
  system.Init("C:\\Windows\\system32\\kernel32.dll");
  system.CollectDerivatives(41, &scanner_);
  EXPECT_THAT(sink_.stored, IsEmpty());
}

class FileTraceDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on element_
    // being valid.
    ASSERT_EQ(parser_.InitializeNewDocument(), 0);
    element_ = parser_.AddDocElement("trace", *parser_.Document());
    ASSERT_TRUE(element_);
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    // Takes the children in document order, so the tests check the order of the attributes as well
    // as their values.
    for (XmlNode attr = element_.child("attr"); attr; attr = attr.next_sibling("attr")) {
      out.push_back(std::string(attr.attribute("n").value()) + "=" + attr.attribute("v").value());
    }
    return out;
  }
  // Declared before element_, which is a handle into this parser's document, so the document is
  // destroyed last.
  CustomXMLParser parser_;
  XmlNode element_;
};

TEST_F(FileTraceDocumentTest, EveryAttributeWrittenReadsBack) {
  FileTrace trace;
  trace.key = "C:\\Bad\\evil.exe";
  trace.hidden = true;
  trace.fileSize = 1234;
  trace.isFolderADS = true;
  trace.isFileInfector = true;
  // Each half is written from its lowest byte up: 0x04030201 gives 01020304 and 0x08070605 gives
  // 05060708.
  trace.crc8 = QdfwCRC8{0x04030201, 0x08070605};
  trace.md5 = "0123456789ABCDEF0123456789ABCDEF";
  trace.detectionType = 11;
  ASSERT_TRUE(trace.AddTraceInfoToXML(&parser_, element_));
  EXPECT_THAT(Written(), ElementsAre("hidden=true", "path=C:\\Bad\\evil.exe", "fileSize=1234", "isFolderADS=true",
                                     "isFileInfector=true", "crc8=0102030405060708",
                                     "md5=0123456789ABCDEF0123456789ABCDEF", "detectionType=11"));
  FileTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser_, element_));
  EXPECT_EQ(read.key, trace.key);
  EXPECT_TRUE(read.hidden);
  EXPECT_EQ(read.fileSize, 1234);
  EXPECT_TRUE(read.isFolderADS);
  EXPECT_TRUE(read.isFileInfector);
  EXPECT_EQ(read.crc8.low, trace.crc8.low);
  EXPECT_EQ(read.crc8.high, trace.crc8.high);
  EXPECT_EQ(read.md5, trace.md5);
  EXPECT_EQ(read.detectionType, 11u);
}

TEST_F(FileTraceDocumentTest, SizesOf4GiBAndMoreTravelWhole) {
  FileTrace trace;
  trace.key = "C:\\disk.img";
  // That is 4294967296 + 5; cut to 32 bits it would come back as 5.
  trace.fileSize = (std::int64_t{4} << 30) + 5;
  ASSERT_TRUE(trace.AddTraceInfoToXML(&parser_, element_));
  EXPECT_THAT(Written(), ElementsAre("path=C:\\disk.img", "fileSize=4294967301"));
  FileTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser_, element_));
  EXPECT_EQ(read.fileSize, trace.fileSize);
  EXPECT_EQ(read.scanned.size, trace.fileSize);  // what the cleaner checks of a read-back trace
}

TEST_F(FileTraceDocumentTest, OnlyThePathIsRequired) {
  FileTrace trace;
  trace.key = "C:\\a.txt";
  ASSERT_TRUE(trace.AddTraceInfoToXML(&parser_, element_));
  EXPECT_THAT(Written(), ElementsAre("path=C:\\a.txt"));  // fileSize -1: not measured, not written
  FileTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser_, element_));
  // A trace starts with -1 for a size that was not measured, but reading one without the attribute
  // gives 0, so the two states do not survive the round trip.
  EXPECT_EQ(read.fileSize, 0);  // not -1
  EXPECT_FALSE(read.hidden);

  // An element without attributes, so the path is missing.
  XmlNode other = parser_.Document()->append_child("trace");
  FileTrace none;
  EXPECT_FALSE(none.ParseTraceInfo(&parser_, other));
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_NULL_OBJECT));
  // An empty node is refused with a different error from that of a missing path, so callers can
  // tell the two apart.
  EXPECT_FALSE(trace.AddTraceInfoToXML(&parser_, XmlNode()));
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_BAD_INPUT));
}

TEST_F(FileTraceDocumentTest, HistoryFormHasOnlyHiddenAndPath) {
  // The first argument, 4, leaves no mark among the written attributes.
  ASSERT_TRUE(FileTrace::AddFileTraceCompatInfoToXML(4, true, "C:\\x.exe", &parser_, element_));
  EXPECT_THAT(Written(), ElementsAre("hidden=true", "path=C:\\x.exe"));
  XmlNode other = parser_.Document()->append_child("trace");
  ASSERT_TRUE(FileTrace::AddFileTraceCompatInfoToXML(4, false, "C:\\y.exe", &parser_, other));
  // When hidden is false it is left out instead of being written as false, so path comes first.
  EXPECT_EQ(std::string(other.child("attr").attribute("n").value()), "path");
}

}  // namespace
