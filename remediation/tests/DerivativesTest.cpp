/*
 * Runs detection scans on the fixture's machine and checks what each one reports and removes:
 * files, folders, registry entries and lines of text files that lead to a detected object. A test
 * plants its material, calls Scan on a RecordingContext and then compares the recorded events and
 * removals, mostly as whole lists, so their order counts too. Look-alikes stand beside the real
 * references, so a match that is too loose fails as surely as a missing one. The last test needs
 * no machine and checks the line matcher alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/job_file.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "platform/sysinfo.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "remediation/Derivatives.h"
#include "remediation/Remediation.h"
#include "remediation/tests/RecordingContext.h"

namespace {

const std::string kEvil = "C:\\Threats\\evil.exe";

// Gives the bytes a registry string is compared with: UTF-16LE with the terminating NUL counted
// in, so "a" is 61 00 00 00.
std::vector<std::uint8_t> Sz(const std::string& text) { return platform::Utf8ToUtf16Le(text, true); }

std::string Folder(int csidl) {
  std::string path;
  if (FAILED(platform::SHGetFolderPath(nullptr, csidl, nullptr, 0, path))) return {};
  return path;
}

// The profile folders must exist before RemInitialize, since the library takes its folder tables
// from the machine when it starts. TearDown goes the other way round, so the library is shut down
// while its machine is still there.
class DerivativesTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    MakeProfileFolders();
    RemInitialize();
  }
  void TearDown() override {
    RemShutdown();
    MachineFixture::TearDown();
  }
  // Adds the .reg header, so callers pass only sections. The ASSERT leaves this helper, not the
  // test that called it: a failed import is recorded with its text while the test goes on.
  void Import(const std::string& text) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n" + text), ERROR_SUCCESS) << text;
  }
  std::string Hosts() const { return Folder(CSIDL_SYSTEM) + "\\drivers\\etc\\hosts"; }
};

// Nothing here writes C:\a.exe, yet kind 1 answers 0 for it with removal off; with removal on, a
// missing file answers 36. Kinds 2, 6 and 8 give 36 even without removal, and a bare hive name
// under kind 3 gives 8. No row may leave an event behind.
TEST_F(DerivativesTest, KindsAndTheirAnswers) {
  const struct {
    std::uint32_t kind;
    const char* path;
    bool remove;
    std::int32_t status;
  } cases[] = {
      {1, "C:\\a.exe", false, 0},  {1, "C:\\missing.exe", true, 36}, {2, "C:\\a.exe", false, 36},
      {6, "C:\\a.exe", false, 36}, {8, "C:\\a.exe", false, 36},      {3, "HKEY_LOCAL_MACHINE", false, 8},
  };
  for (const auto& c : cases) {
    RecordingContext recorder(c.kind);
    EXPECT_EQ(recorder.Scan(c.path, false, c.remove), c.status) << c.kind << " " << c.path;
    EXPECT_TRUE(recorder.events.empty()) << c.kind;
  }
  // Kind 1 passed above, so the 36 comes from the null record alone. The record is still null for
  // the empty path, and the answer 8 shows that the path's error wins over the record's.
  RecordingContext recorder(1);
  recorder.recordPointer = nullptr;
  EXPECT_EQ(recorder.Scan("C:\\a.exe", false, false), 36);
  EXPECT_EQ(recorder.Scan("", false, false), 8);
}

// The expected walk is depth first: the subfolder's file, the subfolder, and then top.txt of the
// detected folder itself. A folder can be removed only once it is empty, hence children before
// parents.
TEST_F(DerivativesTest, AFolderReportsItsFilesThenItsSubfoldersAndGoesLast) {
  WriteHostFile("C:\\Bad\\sub\\inner.txt", "x");
  WriteHostFile("C:\\Bad\\top.txt", "y");
  MakeHostFolder("C:\\Elsewhere");
  WriteHostFile("C:\\Elsewhere\\keep.txt", "z");
  MakeJunction("C:\\Bad\\link", "C:\\Elsewhere");
  RecordingContext recorder(REM_DETECTION_FOLDER);
  ASSERT_EQ(recorder.Scan("C:\\Bad", false, true), 0);
  // Three events for a tree of five entries: the junction gives none, and the detected folder
  // shows up only in the removals. The ASSERT also guards the indexed reads that follow.
  ASSERT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.events[0].path, "C:\\Bad\\sub\\inner.txt");
  EXPECT_EQ(recorder.events[1].path, "C:\\Bad\\sub");
  EXPECT_EQ(recorder.events[1].kind, static_cast<std::uint32_t>(REM_DERIVATIVE_FOLDER));
  EXPECT_EQ(recorder.events[2].path, "C:\\Bad\\top.txt");
  for (const RecordedEvent& e : recorder.events) EXPECT_EQ(e.removed, 1u);
  for (std::uint32_t seen : recorder.inProgressSeen) EXPECT_EQ(seen, 1u);
  EXPECT_EQ(recorder.record.inProgress, 0u);
  ASSERT_FALSE(recorder.removals.empty());
  EXPECT_EQ(recorder.removals.back(), "folder:C:\\Bad");
  // The link was neither followed nor reported; what it led to is still there.
  EXPECT_TRUE(HostFileExists("C:\\Elsewhere\\keep.txt"));
}

TEST_F(DerivativesTest, AProtectedFileHasNoDerivatives) {
  const std::string system = Folder(CSIDL_SYSTEM);
  // The stream is a temporary and is closed at the end of this statement, so the list is on disk
  // before the scan begins.
  std::ofstream(root_ + "/protected_files") << system << "\\evil.exe\n";
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"E\"=\"" + system +
         "\\\\evil.exe\"\n");
  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  EXPECT_EQ(recorder.Scan(system + "\\evil.exe", true, true), 0);
  EXPECT_TRUE(recorder.events.empty());
}

// Doubles each backslash, as a quoted .reg string needs: C:\a becomes C:\\a. Quotes are copied
// unchanged, so the text must hold none.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

// One scan meets real references in six places, with look-alikes at several of them. The events
// must match in content and order, and the host files show afterwards what really went.
TEST_F(DerivativesTest, TheSweepFindsLoadPointsAndLeavesLookAlikes) {
  const std::string evil = Escaped(kEvil);
  WriteHostFile(kEvil, "MZ");
  // Only the value Evil is the path and nothing else; WithArgs adds " /s" and is not among the
  // expected events. Userinit carries the path with a trailing comma and does count.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"Evil\"=\"" + evil +
         "\"\n\"WithArgs\"=\"" + evil +
         " /s\"\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon]\n\"Userinit\"=\"" +
         evil +
         ",\"\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SchedulingAgent]\n\"TasksFolder\"=\"C:\\\\Windows\\\\Tasks\"\n");
  // The first line lacks the path, the second names it in a comment, and in the third ".bak" makes
  // it another file. Only the second may go, and its CR LF must go with it, as the comparison at
  // the end shows.
  WriteHostFile(Hosts(), "127.0.0.1 localhost\n127.0.0.1 evil # " + kEvil + "\r\n# " + kEvil + ".bak\n");
  platform::ShellLink link;
  link.localBasePath = kEvil;
  const std::vector<BYTE> bytes = platform::BuildShellLink(link);
  const std::string shortcut = Folder(CSIDL_STARTMENU) + "\\Programs\\Startup\\evil.lnk";
  WriteHostFile(shortcut, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  JobFile job;
  job.application = kEvil;
  AddScheduledJob("Evil.job", job);
  job.application = kEvil + ".bak";
  AddScheduledJob("Other.job", job);
  AddService("EvilSvc", "stopped", kEvil);

  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  ASSERT_EQ(recorder.Scan(kEvil, true, true), 0);
  std::vector<std::string> found;
  for (const RecordedEvent& e : recorder.events) {
    if (e.code == REM_EVENT_LINE_REMOVAL) {
      found.push_back("line-removal");
    } else if (e.kind == REM_DERIVATIVE_REGISTRY) {
      found.push_back("reg:" + platform::ToUpperAscii(e.key) + "|" + e.valueName);
    } else {
      found.push_back("file:" + std::to_string(e.fileKind) + ":" + platform::ToUpperAscii(e.path));
    }
    if (e.code == REM_EVENT_DERIVATIVE) {
      EXPECT_EQ(e.removed, 1u) << found.back();
    }
  }
  const std::string system = platform::ToUpperAscii(Folder(CSIDL_SYSTEM));
  // The hosts line gives two entries, the line removal and then the file with kind 2; shortcut and
  // job have kind 0. The service is reported as its whole key, hence the empty value name after
  // the bar.
  const std::vector<std::string> expected{
      // With all users, a key is named as its concrete location is.
      "reg:HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN|Evil",
      "file:0:" + platform::ToUpperAscii(shortcut),
      "file:0:C:\\WINDOWS\\TASKS\\EVIL.JOB",
      "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON|USERINIT",
      "line-removal",
      "file:2:" + system + "\\DRIVERS\\ETC\\HOSTS",
      "reg:HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\EVILSVC|",
  };
  EXPECT_EQ(found, expected);
  // Userinit falls back to the system's own program, stored with its NUL.
  for (const RecordedEvent& e : recorder.events) {
    // If no such event came, this loop would check nothing; the list comparison above is what
    // proves there is one.
    if (e.valueName == "USERINIT") {
      // The system folder as the library's folder table holds it (upper case).
      EXPECT_EQ(e.newData, Sz(platform::ToUpperAscii(Folder(CSIDL_SYSTEM)) + "\\userinit.exe,"));
      EXPECT_EQ(e.oldData, Sz(kEvil + ","));
    }
  }
  EXPECT_EQ(ReadHostFile(Hosts()), "127.0.0.1 localhost\n# " + kEvil + ".bak\n");
  EXPECT_FALSE(HostFileExists("C:\\Windows\\Tasks\\Evil.job"));
  EXPECT_TRUE(HostFileExists("C:\\Windows\\Tasks\\Other.job"));
}

// The line-removal event comes first, and the file's own event follows only when the line could
// go. With hosts locked the second never arrives, so one event is left; the scan still answers 0,
// and the in-progress mark must be cleared after the failure.
TEST_F(DerivativesTest, AHostsLineThatCannotGoIsNotReported) {
  WriteHostFile(Hosts(), "1.2.3.4 x " + kEvil + "\n");
  SetLocked(Hosts());
  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  EXPECT_EQ(recorder.Scan(kEvil, false, true), 0);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].code, REM_EVENT_LINE_REMOVAL);
  EXPECT_EQ(recorder.record.inProgress, 0u);
}

// The DLL is reached through its class ID and through the Winsock catalog. Entry 2 of 3 names it:
// that entry is deleted, entry 3 is written again as number 2, the old number 3 is deleted, and
// the count drops from 3 to 2, so the numbering has no gap. The browser helper has removed 0
// although removal is on.
TEST_F(DerivativesTest, ModulesLoseTheirRegistrationsAndBrowserHooksAreOnlyReported) {
  const std::string dll = "C:\\Threats\\evil.dll";
  const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
  WriteHostFile(dll, "MZ");
  const std::string catalog =
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9";
  // Makes the hex of a catalog item: the path, a NUL and then "tail". The bytes after the NUL show
  // that the path must be read up to the NUL and not to the end of the data.
  auto packed = [](const std::string& path) {
    std::string hex;
    char byte[4];
    for (unsigned char c : path + std::string(1, '\0') + "tail") {
      // Three characters and the NUL fill the four bytes exactly. The loop variable is unsigned
      // because a negative char would be widened and print more than two digits.
      std::snprintf(byte, sizeof byte, "%02x,", c);
      hex += byte;
    }
    hex.pop_back();
    return hex;
  };
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + Escaped(dll) +
         "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" +
         clsid + "]\n[" + catalog +
         "\\Catalog_Entries\\000000000001]\n\"PackedCatalogItem\"=hex:" + packed("C:\\Windows\\system32\\mswsock.dll") +
         "\n[" + catalog + "\\Catalog_Entries\\000000000002]\n\"PackedCatalogItem\"=hex:" + packed(dll) + "\n[" +
         catalog + "\\Catalog_Entries\\000000000003]\n\"PackedCatalogItem\"=hex:" + packed("C:\\other.dll") + "\n[" +
         catalog + "]\n\"Num_Catalog_Entries\"=dword:00000003\n");
  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  recorder.module = true;
  ASSERT_EQ(recorder.Scan(dll, true, true), 0);
  std::vector<std::string> found;
  for (const RecordedEvent& e : recorder.events) {
    // Keeps only the last part of the key. Without a backslash find_last_of gives npos, and npos +
    // 1 wraps to 0, so the whole key is kept.
    found.push_back(platform::ToUpperAscii(e.key.substr(e.key.find_last_of('\\') + 1)) + "|" + e.valueName + "|" +
                    std::to_string(e.removed));
  }
  const std::vector<std::string> expected{
      clsid + "||1",      // the class's key
      clsid + "||0",      // the browser helper: reported only
      "000000000002||1",  // the catalog entry that loads the file
      "000000000002||1",  // the next entry takes its number...
      "000000000002|PackedCatalogItem|1",
      "000000000003||1",  // ...and leaves its old one
      "PROTOCOL_CATALOG9|Num_Catalog_Entries|1",
  };
  EXPECT_EQ(found, expected);
  std::uint32_t count = 0;
  std::memcpy(&count, recorder.events.back().newData.data(), 4);
  EXPECT_EQ(count, 2u);
}

// Each event as "line-removal", "reg:KEY|value|removed" or "file:kind:PATH|removed",
// keys and paths in capitals.
std::vector<std::string> Listed(const RecordingContext& recorder) {
  std::vector<std::string> found;
  for (const RecordedEvent& e : recorder.events) {
    const std::string removed = "|" + std::to_string(e.removed);
    // The code is tested before the kind, as a line removal is known by its code. Such an entry
    // leaves out the removed flag, and whatever is neither registry nor folder counts as a file.
    if (e.code == REM_EVENT_LINE_REMOVAL) {
      found.push_back("line-removal");
    } else if (e.kind == REM_DERIVATIVE_REGISTRY) {
      found.push_back("reg:" + platform::ToUpperAscii(e.key) + "|" + e.valueName + removed);
    } else if (e.kind == REM_DERIVATIVE_FOLDER) {
      found.push_back("folder:" + platform::ToUpperAscii(e.path) + removed);
    } else {
      found.push_back("file:" + std::to_string(e.fileKind) + ":" + platform::ToUpperAscii(e.path) + removed);
    }
  }
  return found;
}

// A .reg hex list of the text as UTF-16 with its NUL (a multi-string: each entry and one more NUL).
std::string HexUtf16(const std::vector<std::string>& entries) {
  // {"x"} gives 78,00,00,00 and {"x","y"} gives 78,00,00,00,79,00,00,00,00,00. A single entry gets
  // no closing NUL, so it suits plain strings only. The list must not be empty, since the last
  // comma is cut off unconditionally.
  std::string hex;
  char byte[4];
  std::vector<std::uint8_t> bytes;
  for (const std::string& entry : entries) {
    const std::vector<std::uint8_t> one = Sz(entry);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  if (entries.size() > 1) bytes.insert(bytes.end(), {0, 0});
  for (std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02x,", b);
    hex += byte;
  }
  hex.pop_back();
  return hex;
}

// A detected registry location: the hive's full name, the key and maybe a value name,
// joined by U+0001.
TEST_F(DerivativesTest, ARegistryLocationReportsWhatItNamesThenGoes) {
  // What the location names is reported as events, while the detected value or key itself appears
  // only as the last removal. The rows share one machine, each with registry data of its own.
  const std::string units = "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\{AB12}";
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]\n\"A\"=\"x\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil\\Sub]\n"
         "\"B\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\" +
         Escaped(run) + "]\n\"Evil\"=\"" + Escaped(kEvil) + "\"\n[HKEY_LOCAL_MACHINE\\" + Escaped(units) +
         "\\DownloadInformation]\n\"INF\"=\"C:\\\\Threats\\\\evil.inf\"\n");
  WriteHostFile(kEvil, "MZ");
  WriteHostFile("C:\\Threats\\evil.inf", "[x]");
  // Kept as a string of its own because a hex escape in a literal takes in all the hex digits
  // after it: "\x01a" would be one character, not two.
  const std::string sep(1, '\x01');
  struct Case {
    const char* what;
    std::string location;
    std::int32_t status;
    std::vector<std::string> events;
    std::string lastRemoval;
  };
  // The unit's INF value leads to a file, so that file comes before the value and its key. The
  // last row has more parts than hive, key and value name, and must answer 8 with no event and no
  // removal.
  const Case cases[] = {
      {"a Run value naming a file: the file, then the value",
       "HKEY_LOCAL_MACHINE" + sep + run + sep + "Evil",
       0,
       {"file:0:" + platform::ToUpperAscii(kEvil) + "|1"},
       "removeValue:HKEY_LOCAL_MACHINE\\" + run + "|Evil"},
      {"a distribution unit: its INF file, then the whole key, deepest first",
       "HKEY_LOCAL_MACHINE" + sep + units,
       0,
       {"file:0:C:\\THREATS\\EVIL.INF|1",
        "reg:HKEY_LOCAL_MACHINE\\" + platform::ToUpperAscii(units) + "\\DOWNLOADINFORMATION|INF|1",
        "reg:HKEY_LOCAL_MACHINE\\" + platform::ToUpperAscii(units) + "\\DOWNLOADINFORMATION||1"},
       "removeKey:HKEY_LOCAL_MACHINE\\" + units},
      {"a key: its values, then each subkey's tree and the subkey",
       "HKEY_LOCAL_MACHINE" + sep + "SOFTWARE\\Evil",
       0,
       {"reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\EVIL|A|1", "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\EVIL\\SUB|B|1",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\EVIL\\SUB||1"},
       "removeKey:HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil"},
      {"six parts", "HKEY_LOCAL_MACHINE" + sep + "a" + sep + "b" + sep + "c" + sep + "d" + sep + "e", 8, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingContext recorder(REM_DETECTION_REGISTRY);
    EXPECT_EQ(recorder.Scan(c.location, false, true), c.status);
    EXPECT_EQ(Listed(recorder), c.events);
    EXPECT_EQ(recorder.removals.empty() ? std::string() : recorder.removals.back(), c.lastRemoval);
  }
  EXPECT_FALSE(HostFileExists("C:\\Threats\\evil.inf"));
}

// The load points the sweep knows beyond the common ones, each with the file as the data
// of one entry and look-alikes beside it.
TEST_F(DerivativesTest, EachLoadPointNamingTheFileIsFound) {
  // Registry data stays from row to row. A new row must therefore not scan for a file that an
  // earlier row, run with removal off, left a reference to, unless it expects that event as well.
  const std::string evil = Escaped(kEvil);
  const std::string dll = "C:\\Threats\\evil.dll";
  const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
  const std::string windows = platform::ToUpperAscii(Folder(CSIDL_WINDOWS));
  struct Case {
    const char* what;
    std::string registry;
    bool module;
    bool remove;
    std::string path;
    std::vector<std::string> events;
  };
  // In the first row the binary and multi-string values, and RunServicesOnce under the current
  // user, hold the path and are not expected. A key under the machine's Classes may come back a
  // second time through HKEY_CLASSES_ROOT, so two events can mean one key. The ProgID without a
  // dot is passed over, as is the filter with another CLSID. Filters keep removed 0 even where the
  // class key goes with 1.
  const Case cases[] = {
      {"run keys: text values only, service keys as listed",
       "[HKEY_LOCAL_MACHINE\\" + run + "Run]\n\"Expand\"=hex(2):" + HexUtf16({kEvil}) +
           "\n\"Binary\"=hex:" + HexUtf16({kEvil}) + "\n\"Multi\"=hex(7):" + HexUtf16({kEvil, "x"}) +
           "\n[HKEY_LOCAL_MACHINE\\" + run + "RunServicesOnce]\n\"A\"=\"" + evil + "\"\n[HKEY_LOCAL_MACHINE\\" + run +
           "RunServices]\n\"B\"=\"" + evil + "\"\n[HKEY_CURRENT_USER\\" + run + "RunServices]\n\"C\"=\"" + evil +
           "\"\n[HKEY_CURRENT_USER\\" + run + "RunServicesOnce]\n\"D\"=\"" + evil + "\"\n",
       false,
       true,
       kEvil,
       {"reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN|Expand|1",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICESONCE|A|1",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICES|B|1",
        "reg:HKEY_CURRENT_USER\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICES|C|1"}},
      {"the executable-file command, per class root",
       "[HKEY_CURRENT_USER\\SOFTWARE\\Classes\\exefile\\shell\\open\\command]\n@=\"" + evil +
           "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\exefile\\shell\\open\\command]\n@=\"" + evil + "\"\n",
       false,
       false,
       kEvil,
       {"reg:HKEY_CLASSES_ROOT\\EXEFILE\\SHELL\\OPEN\\COMMAND||0",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\EXEFILE\\SHELL\\OPEN\\COMMAND||0"}},
      {"winlogon notification packages and LSA packages of a module",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\Evil]\n"
       "\"DLLName\"=\"" +
           Escaped(dll) +
           "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\Other]\n"
           "\"DLLName\"=\"C:\\\\Threats\\\\evil.dll.bak\"\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa]\n\"Authentication Packages\"=hex(7):" +
           HexUtf16({"msv1_0", "C:\\Threats\\other"}) + "\n\"Notification Packages\"=hex(7):" +
           HexUtf16({"C:\\Threats\\evil", "scecli", "C:\\THREATS\\EVIL.DLL"}) + "\n",
       true,
       true,
       dll,
       {"reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\NOTIFY\\EVIL||1",
        "reg:HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET\\CONTROL\\LSA|Notification Packages|1"}},
      {"protocol filters are never removed, the class is",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + Escaped(dll) +
           "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Filter\\text/evil]\n\"CLSID\"=\"" + clsid + "\"\n",
       true,
       true,
       dll,
       {"reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\CLSID\\" + clsid + "||1",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\PROTOCOLS\\FILTER\\TEXT/EVIL||0",
        "reg:HKEY_CLASSES_ROOT\\PROTOCOLS\\FILTER\\TEXT/EVIL||0"}},
      {"a module's ProgIDs and protocol filters",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + Escaped(dll) +
           "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + clsid +
           "\\ProgID\\One]\n@=\"Evil.Object.1\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + clsid +
           "\\ProgID\\Two]\n@=\"NoDot\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Evil.Object.1]\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\NoDot]\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Filter\\text/evil]\n\"CLSID\"=\"" +
           clsid + "\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Filter\\text/other]\n\"CLSID\"=\"{0}\"\n",
       true,
       false,
       dll,
       {"reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\CLSID\\" + clsid + "||0", "reg:HKEY_CLASSES_ROOT\\EVIL.OBJECT.1||0",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\EVIL.OBJECT.1||0",
        "reg:HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\PROTOCOLS\\FILTER\\TEXT/EVIL||0",
        "reg:HKEY_CLASSES_ROOT\\PROTOCOLS\\FILTER\\TEXT/EVIL||0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n" + c.registry), ERROR_SUCCESS);
    WriteHostFile(c.path, "MZ");
    RecordingContext recorder(REM_DETECTION_LOAD_POINT);
    recorder.module = c.module;
    ASSERT_EQ(recorder.Scan(c.path, false, c.remove), 0);
    EXPECT_EQ(Listed(recorder), c.events);
    for (const RecordedEvent& e : recorder.events) {
      if (e.valueName == "Notification Packages") {
        // Every entry naming the file goes, with or without its ".dll"; the type stays.
        EXPECT_EQ(e.type, static_cast<std::uint32_t>(REM_REG_MULTI_SZ));
        // The length 7 keeps the NUL after scecli, which a plain literal would lose; the
        // conversion adds the second NUL that closes a multi-string. Two of the three entries
        // named the DLL, one without its extension and one in capitals.
        EXPECT_EQ(e.newData, platform::Utf8ToUtf16Le(std::string("scecli\0", 7), true));
      } else if (e.key.find("COMMAND") != std::string::npos || e.key.find("command") != std::string::npos) {
        // The command restored: the seven characters "%1" %* and their NUL, 16 bytes.
        EXPECT_EQ(e.type, static_cast<std::uint32_t>(REM_REG_SZ));
        // That row runs with removal off, so the event carries the data that would be put back,
        // with removed 0.
        EXPECT_EQ(e.newData, Sz("\"%1\" %*"));
        EXPECT_EQ(e.newData.size(), 16u);
        EXPECT_EQ(e.oldData, Sz(kEvil));
      }
    }
  }
}

// The two initialisation files of the Windows folder: their lines naming the file go.
TEST_F(DerivativesTest, LinesOfTheTwoInitialisationFilesGo) {
  const std::string windows = Folder(CSIDL_WINDOWS);
  // The whole line goes, even where the path is only a part of it: shell=Explorer.exe disappears
  // with the path behind it.
  WriteHostFile(windows + "\\SYSTEM.INI", "[boot]\r\nshell=Explorer.exe " + kEvil + "\r\n[386Enh]\r\n");
  WriteHostFile(windows + "\\WIN.INI", "[windows]\r\nrun=" + kEvil + ".bak\r\nload=" + kEvil + "\r\n");
  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  ASSERT_EQ(recorder.Scan(kEvil, false, true), 0);
  const std::string upper = platform::ToUpperAscii(windows);
  EXPECT_EQ(Listed(recorder), (std::vector<std::string>{"line-removal", "file:2:" + upper + "\\SYSTEM.INI|1",
                                                        "line-removal", "file:2:" + upper + "\\WIN.INI|1"}));
  EXPECT_EQ(ReadHostFile(windows + "\\SYSTEM.INI"), "[boot]\r\n[386Enh]\r\n");
  EXPECT_EQ(ReadHostFile(windows + "\\WIN.INI"), "[windows]\r\nrun=" + kEvil + ".bak\r\n");
}

// A match needs a boundary on both sides. The line's start or end, a space, a quote, = and a comma
// pass; a dot or digit behind the path, or a colon before it, does not. Case is ignored. The row
// with a.exe2 fails at its first hit and matches at the second, so the search must go on after a
// miss.
TEST(LineNamesPathTest, MatchesTheWholePathOnly) {
  const struct {
    const char* line;
    bool names;
  } cases[] = {
      {"127.0.0.1 x # C:\\X\\a.exe", true},
      {"run=c:\\x\\A.EXE,other", true},
      {"\"C:\\X\\a.exe\"", true},
      {"C:\\X\\a.exe.bak", false},
      {"D:C:\\X\\a.exe", false},
      {"C:\\X\\a.exe2 C:\\X\\a.exe", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rem::LineNamesPath(c.line, "C:\\X\\a.exe"), c.names) << c.line;
}

}  // namespace
