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

std::vector<std::uint8_t> Sz(const std::string& text) { return platform::Utf8ToUtf16Le(text, true); }

std::string Folder(int csidl) {
  std::string path;
  platform::SHGetFolderPath(nullptr, csidl, nullptr, 0, path);
  return path;
}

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
  void Import(const std::string& text) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n" + text), ERROR_SUCCESS) << text;
  }
  std::string Hosts() const { return Folder(CSIDL_SYSTEM) + "\\drivers\\etc\\hosts"; }
};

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
  RecordingContext recorder(1);
  recorder.recordPointer = nullptr;
  EXPECT_EQ(recorder.Scan("C:\\a.exe", false, false), 36);
  EXPECT_EQ(recorder.Scan("", false, false), 8);
}

TEST_F(DerivativesTest, AFolderReportsItsFilesThenItsSubfoldersAndGoesLast) {
  WriteHostFile("C:\\Bad\\sub\\inner.txt", "x");
  WriteHostFile("C:\\Bad\\top.txt", "y");
  MakeHostFolder("C:\\Elsewhere");
  WriteHostFile("C:\\Elsewhere\\keep.txt", "z");
  MakeJunction("C:\\Bad\\link", "C:\\Elsewhere");
  RecordingContext recorder(REM_DETECTION_FOLDER);
  ASSERT_EQ(recorder.Scan("C:\\Bad", false, true), 0);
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
  std::ofstream(root_ + "/protected_files") << system << "\\evil.exe\n";
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"E\"=\"" + system +
         "\\\\evil.exe\"\n");
  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  EXPECT_EQ(recorder.Scan(system + "\\evil.exe", true, true), 0);
  EXPECT_TRUE(recorder.events.empty());
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

TEST_F(DerivativesTest, TheSweepFindsLoadPointsAndLeavesLookAlikes) {
  const std::string evil = Escaped(kEvil);
  WriteHostFile(kEvil, "MZ");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"Evil\"=\"" + evil +
         "\"\n\"WithArgs\"=\"" + evil +
         " /s\"\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon]\n\"Userinit\"=\"" +
         evil +
         ",\"\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SchedulingAgent]\n\"TasksFolder\"=\"C:\\\\Windows\\\\Tasks\"\n");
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

TEST_F(DerivativesTest, AHostsLineThatCannotGoIsNotReported) {
  WriteHostFile(Hosts(), "1.2.3.4 x " + kEvil + "\n");
  SetLocked(Hosts());
  RecordingContext recorder(REM_DETECTION_LOAD_POINT);
  EXPECT_EQ(recorder.Scan(kEvil, false, true), 0);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].code, REM_EVENT_LINE_REMOVAL);
  EXPECT_EQ(recorder.record.inProgress, 0u);
}

TEST_F(DerivativesTest, ModulesLoseTheirRegistrationsAndBrowserHooksAreOnlyReported) {
  const std::string dll = "C:\\Threats\\evil.dll";
  const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
  WriteHostFile(dll, "MZ");
  const std::string catalog =
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9";
  auto packed = [](const std::string& path) {
    std::string hex;
    char byte[4];
    for (unsigned char c : path + std::string(1, '\0') + "tail") {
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
