// The scanning utilities on a fixture machine: the collectors against the machine's
// registry and files, the lookups against the real core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "engine/threat/tests/ScanningTestDoubles.h"
#include "include/Qdte.h"
#include "outside/lurca/defs/Definitions.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/registry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace lurca::testkit;

constexpr const char* kRun = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
constexpr const char* kOwnerSid = "S-1-5-21-1000";
constexpr const char* kGuestSid = "S-1-5-21-2000";

class ScanningUtilsTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    scanner_.threatSink = &sink_;
    scanner_.scanningUtils = &scanning_;
    ASSERT_TRUE(scanning_.Create(&utils_, &options_));
  }

  void Import(const std::string& body) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n" + body), ERROR_SUCCESS);
  }

  // A source trace for a detected file, as the collection hands it to the collectors.
  FileTrace Source(const char* path, std::uint32_t threatId) {
    FileTrace source;
    source.Init(path);
    source.scanner = &scanner_;
    source.threatId = threatId;
    source.optionalScan = 0;
    return source;
  }

  DuviroDigineUtils utils_;
  FakeScanOptions options_;
  RecordingSink sink_;
  TestScanner scanner_;
  ScanningUtils scanning_;
};

TEST_F(ScanningUtilsTest, RunValuesNamingTheFileAreCollectedPerProfileWhenAllUsersAreScanned) {
  WriteProfile(std::string("[system]\nuser = Owner\n[user Owner]\nsid = ") + kOwnerSid +
               "\nprofile = C:\\Users\\Owner\n[user Guest]\nsid = " + kGuestSid + "\nprofile = C:\\Users\\Guest\n");
  WriteHostFile("C:\\bad.exe", "x");
  WriteHostFile("C:\\bad.exe.old", "x");
  const std::string runBody = std::string("\"Bad\"=\"C:\\\\bad.exe -silent\"\n") +
                              "\"Quoted\"=\"\\\"C:\\\\BAD.EXE\\\"\"\n"
                              "\"Old\"=\"C:\\\\bad.exe.old\"\n";
  Import(std::string("[HKEY_USERS\\") + kOwnerSid + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n" + runBody +
         "\n[HKEY_USERS\\" + kGuestSid + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n" + runBody);
  FileTrace source = Source("C:\\bad.exe", 4711);

  struct Case {
    bool allUsers;
    std::vector<std::string> keys;
  };
  const std::string owner = std::string("HKEY_USERS\\") + kOwnerSid + "\\" + kRun;
  const std::string guest = std::string("HKEY_USERS\\") + kGuestSid + "\\" + kRun;
  const Case cases[] = {
      {false,
       {std::string("HKEY_CURRENT_USER\\") + kRun + "\\Bad 1",
        std::string("HKEY_CURRENT_USER\\") + kRun + "\\Quoted 1"}},
      {true, {owner + "\\Bad 1", owner + "\\Quoted 1", guest + "\\Bad 1", guest + "\\Quoted 1"}},
  };
  for (const Case& c : cases) {
    sink_.stored.clear();
    options_.allUsers = c.allUsers;
    EXPECT_TRUE(scanning_.CollectRunEntryTraces(HKEY_CURRENT_USER, &source, kRun));
    std::vector<std::string> keys;
    for (const StoredTrace& t : sink_.stored) {
      keys.push_back(t.key);
      EXPECT_EQ(t.kind, 3u);
      EXPECT_EQ(t.threatId, 4711u);
      EXPECT_TRUE(t.isDerived);
      EXPECT_EQ(t.optionalScan, 0);
    }
    std::vector<std::string> upper;
    for (const std::string& k : keys) upper.push_back(platform::ToUpperAscii(k));
    std::vector<std::string> expected;
    for (const std::string& k : c.keys) expected.push_back(platform::ToUpperAscii(k));
    EXPECT_EQ(upper, expected) << "allUsers=" << c.allUsers;
  }
}

// The common-tactics scan: no detected file, so each Run value's file is tested and a
// threat brings in the file and then the value that starts it.
TEST_F(ScanningUtilsTest, RunValuesWithoutASourceFileAreTestedThroughTheCore) {
  ASSERT_TRUE(OpenCore());
  WriteHostFile("C:\\evil.bin", kHashedContent);
  WriteHostFile("C:\\clean.bin", "nothing to see");
  Import(std::string("[HKEY_LOCAL_MACHINE\\") + kRun + "]\n\"Evil\"=\"C:\\\\evil.bin /q\"\n" +
         "\"Clean\"=\"C:\\\\clean.bin\"\n");
  FileTrace source;
  source.scanner = &scanner_;
  EXPECT_TRUE(scanning_.CollectRunEntryTraces(HKEY_LOCAL_MACHINE, &source, kRun));
  ASSERT_EQ(sink_.stored.size(), 2u);
  EXPECT_EQ(sink_.stored[0].kind, 4u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\evil.bin"));
  EXPECT_FALSE(sink_.stored[0].isDerived);  // the file collects its own derivatives
  EXPECT_EQ(sink_.stored[1].kind, 3u);
  EXPECT_TRUE(sink_.stored[1].isDerived);
  for (const StoredTrace& t : sink_.stored) EXPECT_EQ(t.threatId, kHashedThreat);
  EXPECT_EQ(sink_.stored[1].optionalScan, sink_.stored[0].optionalScan);
}

// Browser extension points name classes; a class whose in-process server is a threat
// stores that server file.
TEST_F(ScanningUtilsTest, ClassesOfBrowserExtensionPointsHaveTheirServersTested) {
  ASSERT_TRUE(OpenCore());
  WriteHostFile("C:\\Windows\\System32\\evilbho.dll", kHashedContent);
  WriteHostFile("C:\\Windows\\System32\\goodbho.dll", "nothing to see");
  const char* evil = "{11111111-2222-3333-4444-555555555555}";
  const char* good = "{66666666-7777-8888-9999-000000000000}";
  const std::string bho = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
  const std::string toolbar = "SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar";
  Import(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\") + evil + "\\InprocServer32]\n" +
         "@=\"C:\\\\Windows\\\\System32\\\\evilbho.dll\"\n\n" + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" +
         good + "\\InprocServer32]\n" + "@=\"C:\\\\Windows\\\\System32\\\\goodbho.dll\"\n\n" + "[HKEY_LOCAL_MACHINE\\" +
         bho + "\\" + evil + "]\n\n[HKEY_LOCAL_MACHINE\\" + bho + "\\" + good + "]\n\n" + "[HKEY_LOCAL_MACHINE\\" +
         toolbar + "]\n\"" + evil + "\"=\"x\"\n\"" + good + "\"=\"y\"\n");
  for (bool byValue : {false, true}) {
    sink_.stored.clear();
    EXPECT_TRUE(byValue ? scanning_.CollectCLSIDValueTraces(HKEY_LOCAL_MACHINE, toolbar.c_str(), &scanner_)
                        : scanning_.CollectCLSIDSubKeyTraces(HKEY_LOCAL_MACHINE, bho.c_str(), &scanner_));
    ASSERT_EQ(sink_.stored.size(), 1u) << byValue;
    EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Windows\\System32\\evilbho.dll"));
    EXPECT_EQ(sink_.stored[0].threatId, kHashedThreat);
  }
}

TEST_F(ScanningUtilsTest, CollectorsWithoutACollectionAddNothing) {
  FileTrace source = Source("C:\\bad.exe", 4711);
  source.scanner = nullptr;
  EXPECT_FALSE(scanning_.CollectRunEntryTraces(HKEY_LOCAL_MACHINE, &source, kRun));
  EXPECT_TRUE(Logged("Scanner pointer is NULL"));
  scanner_.threatSink = nullptr;
  source.scanner = &scanner_;
  EXPECT_FALSE(scanning_.CollectWinlogonNotifyTraces(&source));
  EXPECT_TRUE(Logged("DetectedThreats pointer is NULL"));
}

TEST_F(ScanningUtilsTest, WinlogonNotifyPackagesNamingTheFileAreCollected) {
  WriteHostFile("C:\\Windows\\System32\\evil.dll", "x");
  WriteHostFile("C:\\Windows\\System32\\good.dll", "x");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\Evil]\n"
         "\"DllName\"=\"evil.dll\"\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\Good]\n"
         "\"DllName\"=\"good.dll\"\n");
  FileTrace source = Source("C:\\Windows\\System32\\evil.dll", 9);
  EXPECT_TRUE(scanning_.CollectWinlogonNotifyTraces(&source));
  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(platform::ToUpperAscii(sink_.stored[0].key),
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\NOTIFY\\EVIL -1");
  EXPECT_TRUE(sink_.stored[0].isDerived);
}

TEST_F(ScanningUtilsTest, PackageEntriesWithoutADotAreLibraries) {
  struct Case {
    const char* entry;
    const char* file;
  };
  const Case cases[] = {{"msv1_0", "msv1_0.DLL"}, {"kerberos.dll", "kerberos.dll"}, {"a.b", "a.b"}};
  for (const Case& c : cases) EXPECT_EQ(ScanningUtils::PackageFileName(c.entry), c.file) << c.entry;
}

// The LSA package list names msv1_0; the file the scan tests is msv1_0.DLL in the
// system folder, which the definitions name by path.
TEST_F(ScanningUtilsTest, PackageListEntryIsTestedAsTheResolvedLibrary) {
  WriteHostFile("C:\\Windows\\System32\\msv1_0.dll", "harmless bytes");
  lurca::DefinitionSet set = SampleDefinitions();
  std::string key;
  ASSERT_GT(MakeFileTraceKey("C:\\Windows\\System32\\msv1_0.dll", key), 0u);
  lurca::AddTraceKey(set, LURCA_TRACE_FILE, key, kHashedThreat, 0);
  WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  ASSERT_TRUE(OpenCore(false));
  options_.on = {kOptUseFileNameAndCRC8};
  // "msv1_0" NUL NUL as UTF-16LE.
  const std::string multi = "hex(7):6d,00,73,00,76,00,31,00,5f,00,30,00,00,00,00,00";
  Import("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa]\n\"Authentication Packages\"=" + multi + "\n");
  EXPECT_TRUE(scanning_.CollectPackageDllTraces(HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\CONTROL\\LSA",
                                                "Authentication Packages", &scanner_));
  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Windows\\System32\\msv1_0.dll")) << sink_.stored[0].key;
  EXPECT_EQ(sink_.stored[0].threatId, kHashedThreat);
  EXPECT_EQ(sink_.stored[0].kind, 4u);
  EXPECT_FALSE(sink_.stored[0].isDerived);
}

TEST_F(ScanningUtilsTest, ShortNameRetryFindsADefinitionOfThe83Name) {
  WriteHostFile("C:\\Dir\\LongFileName.exe", "harmless bytes");
  WriteHostFile("C:\\Dir\\SHORT.EXE", "harmless bytes");
  lurca::DefinitionSet set = SampleDefinitions();
  std::string key;
  ASSERT_GT(MakeFileTraceKey("C:\\Dir\\LONGFI~1.EXE", key), 0u);
  lurca::AddTraceKey(set, LURCA_TRACE_FILE, key, kOffsetThreat, 0);
  WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  ASSERT_TRUE(OpenCore(false));

  WIN32_FIND_DATA found;
  HANDLE find = platform::FindFirstFile("C:\\Dir\\LongFileName.exe", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  platform::FindClose(find);
  ASSERT_EQ(found.cAlternateFileName, "LONGFI~1.EXE");

  struct Case {
    std::set<unsigned> options;
    bool threat;
  };
  const Case cases[] = {{{kOptUseFileNameAndCRC8}, true}, {{kOptDontCalcCRC8}, true}, {{}, false}};
  for (const Case& c : cases) {
    options_.on = c.options;
    DWORD threatId = 0;
    FileTrace trace;
    QdfwCRC8 crc{};
    EXPECT_EQ(scanning_.IsFileThreat(
                  {.path = "C:\\Dir\\LongFileName.exe", .folder = "C:\\Dir", .findData = &found, .crc8 = &crc},
                  &threatId, &trace),
              c.threat);
    if (!c.threat) continue;
    EXPECT_EQ(threatId, kOffsetThreat);
    EXPECT_EQ(trace.threatId, kOffsetThreat);
    EXPECT_EQ(trace.detectionType, 11u);
    EXPECT_EQ(trace.key, "C:\\Dir\\LongFileName.exe");
    EXPECT_EQ(trace.fileSize, 14);
  }
  // A name that is its own 8.3 name has no short name to retry.
  HANDLE other = platform::FindFirstFile("C:\\Dir\\SHORT.EXE", &found);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  platform::FindClose(other);
  EXPECT_TRUE(found.cAlternateFileName.empty());
}

TEST_F(ScanningUtilsTest, IgnoredThreatIsNotReportedAndTheDescriptionIsNotLoaded) {
  options_.ignored = {kHashedThreat};
  FileTrace trace;
  ThreatData data;
  bool ignored = false;
  EXPECT_FALSE(scanning_.ShouldReportThreat(kHashedThreat, &trace, &ignored, &data));
  EXPECT_TRUE(ignored);
  EXPECT_EQ(data.threatId, 0u);
}

TEST_F(ScanningUtilsTest, LowRiskThreatsAreReportedOnlyWhileLowRiskDetectionIsOn) {
  ASSERT_TRUE(OpenCore());
  FileTrace trace;
  trace.key = "C:\\x.exe";
  ThreatData data;
  bool ignored = true;
  ASSERT_TRUE(scanning_.ShouldReportThreat(kHashedThreat, &trace, &ignored, &data));
  EXPECT_FALSE(ignored);
  EXPECT_EQ(data.threatId, kHashedThreat);
  EXPECT_EQ(trace.optionalScan, 1);  // the sample threat is a low-risk one
  options_.lowRisk = false;
  EXPECT_FALSE(scanning_.ShouldReportThreat(kHashedThreat, &trace, &ignored, &data));
  EXPECT_FALSE(ignored);
  EXPECT_FALSE(scanning_.ShouldReportThreat(0xFFFFFF, &trace, &ignored, &data));  // unknown threat
}

TEST_F(ScanningUtilsTest, RegistryLocationsAreLookedUpWithoutAndThenWithTheirData) {
  lurca::DefinitionSet set = SampleDefinitions();
  lurca::AddTraceKey(set, LURCA_TRACE_REGISTRY, "HKEY_LOCAL_MACHINE\\SOFTWARE\\XYABC", kPatternThreat, 0);
  lurca::AddTraceKey(set, LURCA_TRACE_REGISTRY, "HKEY_LOCAL_MACHINE\\SOFTWARE\\X7", kRangeThreat, 0);
  lurca::AddTraceKey(set, LURCA_TRACE_REGISTRY, "HKEY_LOCAL_MACHINE\\SOFTWARE\\K", kOffsetThreat, 0);
  WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  ASSERT_TRUE(OpenCore(false));
  const char abc[] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
  const std::int32_t seven = 7;
  const unsigned char binary[] = {'a', 'b', 'c'};
  struct Case {
    const char* key;
    const char* value;
    int type;
    const void* data;
    DWORD size;
    DWORD threat;
  };
  const Case cases[] = {
      {"SOFTWARE\\X", "Y", 1, abc, sizeof(abc), kPatternThreat},    // second pass, with the data
      {"SOFTWARE\\X", "", 4, &seven, sizeof(seven), kRangeThreat},  // default value: data only
      {"SOFTWARE\\X", "Y", 3, binary, sizeof(binary), 0},           // binary data: first pass only
      {"SOFTWARE\\K", nullptr, -1, nullptr, 0, kOffsetThreat},      // the key itself
      {"SOFTWARE\\X", "", 1, nullptr, 0, 0},                        // default value without data
  };
  for (const Case& c : cases) {
    DWORD threatId = 1;
    std::int16_t optional = 5;
    EXPECT_EQ(scanning_.IsRegistryTraceThreat({.hive = HKEY_LOCAL_MACHINE,
                                               .key = c.key,
                                               .valueName = c.value,
                                               .valueType = c.type,
                                               .data = c.data,
                                               .dataSize = c.size},
                                              &threatId, &optional),
              c.threat != 0)
        << c.key << " " << (c.value ? c.value : "(null)") << " " << c.type;
    EXPECT_EQ(threatId, c.threat);
  }
}

// A rootkit engine that reports a fixed set of items for every registry walk.
struct FakeRegistryWalk {
  struct Item {
    std::string key;
    std::string valueName;
    DWORD type;
    std::string text;
    bool hidden;
  };
  static std::vector<Item>& Items() {
    static std::vector<Item> items;
    return items;
  }
  static std::vector<std::string>& Walked() {
    static std::vector<std::string> walked;
    return walked;
  }
  static int Call(DWORD, int command, void* input, void*) {
    if (command != QDRE_CMD_REGISTRY_WALK) return 1;
    auto* request = static_cast<RootkitRegistryWalkRequest*>(input);
    Walked().push_back(platform::Utf16ToUtf8(request->keyPath));
    for (const Item& item : Items()) {
      const std::vector<std::uint8_t> data = platform::Utf8ToUtf16Le(item.text, true);
      const std::u16string key = platform::Utf8ToUtf16(item.key);
      const std::u16string name = platform::Utf8ToUtf16(item.valueName);
      RootkitRegistryItem record{
          item.hidden ? 1u : 0u, request->hive, key.c_str(), key.c_str(),
          name.c_str(),          item.type,     data.data(), static_cast<std::uint32_t>(data.size())};
      request->secondCallback(QDRE_ITEM_VALUE, &record, request->context);
    }
    return 0;
  }
};

// The engine's walk reports hidden values too; a value counts only when its command
// line or resolved path is the detected file as a whole.
TEST_F(ScanningUtilsTest, RootkitEngineRunValuesMatchWholePathsOnly) {
  WriteHostFile("C:\\bad.exe", "x");
  FileTrace source = Source("C:\\bad.exe", 31);
  FakeRegistryWalk::Walked().clear();
  FakeRegistryWalk::Items() = {
      {kRun, "Hidden", REG_SZ, "\"C:\\bad.exe\" /start", true},
      {kRun, "Expanded", REG_EXPAND_SZ, "C:\\BAD.EXE", false},
      {kRun, "Old", REG_SZ, "C:\\bad.exe.old", false},  // missing file: resolved path contains the key
      {kRun, "Other", REG_SZ, "C:\\tools\\bad.exe.bak -x", false},
      {kRun, "Number", REG_DWORD, "C:\\bad.exe", false},  // not text: never looked at
  };
  EXPECT_TRUE(scanning_.CollectRERunEntryTraces(7, &FakeRegistryWalk::Call, HKEY_LOCAL_MACHINE, &source, kRun));
  EXPECT_THAT(FakeRegistryWalk::Walked(), ElementsAre(kRun));
  ASSERT_EQ(sink_.stored.size(), 2u);
  EXPECT_EQ(platform::ToUpperAscii(sink_.stored[0].key), std::string("HKEY_LOCAL_MACHINE\\") + kRun + "\\HIDDEN 1");
  EXPECT_EQ(platform::ToUpperAscii(sink_.stored[1].key), std::string("HKEY_LOCAL_MACHINE\\") + kRun + "\\EXPANDED 2");
  for (const StoredTrace& t : sink_.stored) {
    EXPECT_TRUE(t.isDerived);
    EXPECT_EQ(t.threatId, 31u);
  }
  EXPECT_FALSE(scanning_.CollectRERunEntryTraces(0, nullptr, HKEY_LOCAL_MACHINE, &source, kRun));
  EXPECT_TRUE(Logged("RE input pointers are NULL"));
}

TEST_F(ScanningUtilsTest, RootkitEngineServicesNamingTheFileAreCollected) {
  WriteHostFile("C:\\Windows\\System32\\drivers\\evil.sys", "x");
  FileTrace source = Source("C:\\Windows\\System32\\drivers\\evil.sys", 12);
  const std::string services = "SYSTEM\\CurrentControlSet\\Services\\";
  FakeRegistryWalk::Items() = {
      {services + "Evil", "ImagePath", REG_EXPAND_SZ, "system32\\drivers\\evil.sys", true},
      {services + "Evil", "DisplayName", REG_SZ, "C:\\Windows\\System32\\drivers\\evil.sys", false},
      {services + "Good", "imagepath", REG_SZ, "C:\\Windows\\System32\\drivers\\evil.sys.bak", false},
  };
  scanning_.CollectServiceRegKeys(7, &FakeRegistryWalk::Call, &source);
  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(platform::ToUpperAscii(sink_.stored[0].key),
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\EVIL -1");
  source.threatId = 0;  // no threat: nothing, and the scanner message
  scanning_.CollectServiceRegKeys(7, &FakeRegistryWalk::Call, &source);
  EXPECT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(Logged("Scanner pointer is NULL"));
}

TEST_F(ScanningUtilsTest, ContextFactoryReadsTheContextsOptions) {
  ScannerOptions options;
  EXPECT_EQ(MakeScanningUtils(&utils_, nullptr), nullptr);
  ScanningUtils* made = MakeScanningUtils(&utils_, &options);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->options, nullptr);
  options.SetAllUsers(true);
  ASSERT_TRUE(options.SetOption(QDFW_SCAN_ALL_USERS, true));
  EXPECT_TRUE(made->options->GetAllUsers());
  bool value = false;
  ASSERT_TRUE(options.SetOption(static_cast<QdfwScanOption>(kOptUseFileNameAndCRC8), true));
  EXPECT_TRUE(made->options->GetOption(kOptUseFileNameAndCRC8, value));
  EXPECT_TRUE(value);
  EXPECT_EQ(made->options->GetMaxCheckFileLen(), 6291456u);
  DisposeScanningUtils(made);
}

TEST_F(ScanningUtilsTest, CreateNeedsBothObjects) {
  ScanningUtils fresh;
  EXPECT_FALSE(fresh.Create(nullptr, &options_));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_TRUE(fresh.Create(&utils_, &options_));
  EXPECT_TRUE(fresh.Dispose());
  EXPECT_EQ(fresh.options, nullptr);
}

}  // namespace
