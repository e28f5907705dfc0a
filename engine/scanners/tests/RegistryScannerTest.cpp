// The registry pass on a fixture machine with the real core: definitions that know a few
// registry locations, the key list beside them, and .reg fixtures that hold (or lack) them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/SystemData.h"
#include "engine/scanners/RegistryScanner.h"
#include "engine/scanners/ScannerFactory.h"
#include "engine/scanners/tests/ScannerFixture.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/tests/ScanningTestDoubles.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using lurca::testkit::kHashedThreat;
using lurca::testkit::kOffsetThreat;
using lurca::testkit::kPatternThreat;
using lurca::testkit::kRangeThreat;

constexpr const char* kOwnerSid = "S-1-5-21-100-200-300-1001";
constexpr const char* kGuestSid = "S-1-5-21-100-200-300-1002";

struct RegistryRecorder : ReportingRecorder {
  std::vector<RegistryTrace> traces;
  void Keep(Trace& trace) override {
    if (auto* registry = dynamic_cast<RegistryTrace*>(&trace)) traces.push_back(*registry);
  }
};

// What the host's detail callback saw; answers FALSE from the given call on (0: never).
struct HostLog {
  std::vector<std::string> items;
  std::vector<std::int32_t> threatIds;
  std::size_t refuseAt = 0;
};
HostLog& Host() {
  static HostLog log;
  return log;
}
BOOL DetailCallback(void*, std::int32_t stage, std::int32_t traceType, const char*, const char* item, const char*,
                    std::int32_t threatId, std::int32_t, std::int32_t) {
  EXPECT_EQ(stage, QDFW_STAGE_REGISTRY);
  EXPECT_EQ(traceType, 3);
  Host().items.push_back(item != nullptr ? item : "");
  Host().threatIds.push_back(threatId);
  return Host().refuseAt != 0 && Host().items.size() >= Host().refuseAt ? FALSE : TRUE;
}

class RegistryScannerTest : public ScannerFixture<RegistryScanner, RegistryRecorder> {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    WriteProfile(std::string("[system]\nos = 7\nuser = Owner\n[user Owner]\nsid = ") + kOwnerSid +
                 "\nprofile = C:\\Users\\Owner\n[user Guest]\nsid = " + kGuestSid + "\nprofile = C:\\Users\\Guest\n");
    Host() = HostLog{};
    SetScanDetailEntry(nullptr);
  }
  // Starts the core with the sample definitions plus these registry trace keys, writes the
  // key list, and readies the scanner with the registry option on.
  void Start(const std::vector<std::pair<std::string, std::uint32_t>>& traceKeys, const std::string& keyList) {
    lurca::DefinitionSet set = lurca::testkit::SampleDefinitions();
    for (const auto& [key, threat] : traceKeys) lurca::AddTraceKey(set, LURCA_TRACE_REGISTRY, key, threat, 0);
    lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
    WriteHostFile("C:\\Engine\\qscnr.vdx", keyList);
    ASSERT_TRUE(OpenCore(false));
    ASSERT_TRUE(lurca_->IsStarted());
    ReadyScanner(QDFW_SCAN_REGISTRY);
  }
  static void Import(const std::string& body) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\r\n\r\n" + body), ERROR_SUCCESS) << body;
  }
  std::uint32_t Scanned() const {
    return stats_.GetTracesScanned(static_cast<std::size_t>(trace_kinds::kRegistry.counterIndex));
  }
  std::uint32_t Found() const {
    return stats_.GetTracesFound(static_cast<std::size_t>(trace_kinds::kRegistry.counterIndex));
  }
  // "hive key [value]" of each recorded trace, in order.
  std::vector<std::string> Locations() const {
    std::vector<std::string> out;
    for (const RegistryTrace& t : sink_.traces) {
      const char* hive = RegistryUtils::GetHiveAbbrevName(t.hive);
      std::string text = std::string(hive != nullptr ? hive : "?") + "\\" + t.keyPath;
      if (!t.IsWholeKey()) text += " [" + t.valueName + "]";
      out.push_back(text);
    }
    return out;
  }
};

TEST_F(RegistryScannerTest, ListedThreatKeyGivesOneTraceOfItsThreat) {
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\LISTED\\BADKEY", kPatternThreat}}, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\r\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\\BadKey]\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\\GoodKey]\r\n\"Clean\"=\"text\"\r\n");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(sink_.stored[0].threatId, kPatternThreat);
  EXPECT_EQ(sink_.stored[0].kind, 3u);
  EXPECT_THAT(Locations(), ElementsAre("HKLM\\SOFTWARE\\Listed\\BadKey"));
  EXPECT_EQ(Found(), 1u);
  EXPECT_EQ(Scanned(), 3u);  // the listed key and its two sub-keys
  EXPECT_FALSE(scanner_.IsScanning());
  EXPECT_EQ(scanner_.stage, QDFW_STAGE_REGISTRY);
}

TEST_F(RegistryScannerTest, MissingKeyGivesNoTrace) {
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\LISTED\\BADKEY", kPatternThreat}}, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Listed\\Other]\r\n");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_THAT(sink_.stored, IsEmpty());
  EXPECT_EQ(Found(), 0u);
}

TEST_F(RegistryScannerTest, ThreatValueFoundByNameOrByStringData) {
  // "SOFTWARE\Run" + value name, and + value name + data: the core's registry trace keys.
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\RUNBYNAME", kHashedThreat},
         {"HKEY_LOCAL_MACHINE\\SOFTWARE\\RUNBYDATAC:\\EVIL.EXE", kRangeThreat},
         {"HKEY_LOCAL_MACHINE\\SOFTWARE\\RUNBYEXPANDC:\\EVIL.EXE", kOffsetThreat}},
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Run\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\r\n"
         "\"ByName\"=\"c:\\\\anything.exe\"\r\n"
         "\"ByData\"=\"c:\\\\evil.exe\"\r\n"
         "\"Clean\"=\"c:\\\\good.exe\"\r\n"
         // REG_EXPAND_SZ "c:\evil.exe": its data are text too
         "\"ByExpand\"=hex(2):63,00,3a,00,5c,00,65,00,76,00,69,00,6c,00,2e,00,65,00,78,00,65,00,00,00\r\n"
         "\"Binary\"=hex:01,02\r\n");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_THAT(Locations(), ElementsAre("HKLM\\SOFTWARE\\Run [ByName]", "HKLM\\SOFTWARE\\Run [ByData]",
                                       "HKLM\\SOFTWARE\\Run [ByExpand]"));
  ASSERT_EQ(sink_.traces.size(), 3u);
  EXPECT_EQ(sink_.stored[2].threatId, kOffsetThreat);
  EXPECT_EQ(sink_.traces[2].valueType, static_cast<std::int32_t>(REG_EXPAND_SZ));
  EXPECT_EQ(sink_.stored[0].threatId, kHashedThreat);
  EXPECT_EQ(sink_.stored[1].threatId, kRangeThreat);
  EXPECT_EQ(sink_.traces[1].valueType, static_cast<std::int32_t>(REG_SZ));
  EXPECT_TRUE(sink_.traces[1].valueData.empty());  // the location, never the data, is recorded
}

TEST_F(RegistryScannerTest, ThreatKeyIsRecordedWithItsWholeSubTreeUnderOneThreat) {
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\BADAPP", kOffsetThreat}}, "HKEY_LOCAL_MACHINE\\SOFTWARE\\BadApp\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\BadApp]\r\n\"Top\"=dword:00000001\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BadApp\\Sub]\r\n\"Inner\"=\"x\"\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BadApp\\Sub\\Deep]\r\n");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_THAT(Locations(), UnorderedElementsAre("HKLM\\SOFTWARE\\BadApp [Top]", "HKLM\\SOFTWARE\\BadApp\\Sub [Inner]",
                                                "HKLM\\SOFTWARE\\BadApp\\Sub\\Deep", "HKLM\\SOFTWARE\\BadApp\\Sub",
                                                "HKLM\\SOFTWARE\\BadApp"));
  EXPECT_EQ(Locations().back(), "HKLM\\SOFTWARE\\BadApp");  // the key itself comes last
  for (const StoredTrace& t : sink_.stored) EXPECT_EQ(t.threatId, kOffsetThreat);
  EXPECT_EQ(Found(), 5u);
}

TEST_F(RegistryScannerTest, PerUserKeyIsFoundInEveryProfileWithTheAllUsersOption) {
  Start({{"HKEY_CURRENT_USER\\SOFTWARE\\BADAPP", kPatternThreat}}, "HKEY_CURRENT_USER\\Software\n");
  for (const char* sid : {kOwnerSid, kGuestSid}) {
    Import(std::string("[HKEY_USERS\\") + sid + "\\Software\\BadApp]\r\n");
  }
  struct Case {
    bool allUsers;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {true,
       {std::string("HKU\\") + kOwnerSid + "\\Software\\BadApp",
        std::string("HKU\\") + kGuestSid + "\\Software\\BadApp"}},
      {false, {"HKCU\\Software\\BadApp"}},
  };
  for (const Case& c : cases) {
    sink_.stored.clear();
    sink_.traces.clear();
    options_.SetOption(QDFW_SCAN_ALL_USERS, c.allUsers);
    EXPECT_EQ(scanner_.Scan(), kScanSuccess);
    EXPECT_THAT(Locations(), ::testing::UnorderedElementsAreArray(c.expected)) << "all users " << c.allUsers;
    for (const StoredTrace& t : sink_.stored) EXPECT_EQ(t.threatId, kPatternThreat);
  }
}

TEST_F(RegistryScannerTest, MalformedLinesAreSkippedAndAWholeHiveLineScansItsFirstLevel) {
  Start({{"HKEY_LOCAL_MACHINE\\TOPLEVEL", kPatternThreat}, {"HKEY_LOCAL_MACHINE\\SOFTWARE\\SKIPPED", kHashedThreat}},
        "\xEF\xBB\xBF\n   \t\nHKLM\\SOFTWARE\\Skipped\nNOHIVE\nHKEY_BOGUS\\SOFTWARE\\Skipped\n"
        "  hkey_local_machine  \r\n");
  Import("[HKEY_LOCAL_MACHINE\\TopLevel]\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Skipped]\r\n");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_THAT(Locations(), ElementsAre("HKLM\\TopLevel"));
  EXPECT_TRUE(Logged("bad hive<HKLM>, ignoring it!"));
  EXPECT_TRUE(Logged("badly formatted reg path<NOHIVE>, ignoring it!"));
}

TEST_F(RegistryScannerTest, HostAbortStopsThePass) {
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\BAD", kPatternThreat},
         {"HKEY_LOCAL_MACHINE\\SOFTWARE\\B\\BAD", kPatternThreat}},
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\nHKEY_LOCAL_MACHINE\\SOFTWARE\\B\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Bad]\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\B\\Bad]\r\n");
  SetScanDetailEntry(&DetailCallback);
  Host().refuseAt = 1;  // the host says stop at the first item

  EXPECT_EQ(scanner_.Scan(), kScanAborted);

  EXPECT_THAT(sink_.stored, IsEmpty());
  EXPECT_THAT(Host().items, ElementsAre("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\"));
  EXPECT_FALSE(scanner_.IsScanning());
}

TEST_F(RegistryScannerTest, HostSeesEachItemOnceAndEachFindWithItsThreat) {
  // The same key listed twice in a row reaches the host once but is counted twice.
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\BAD", kPatternThreat}},
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Empty\nHKEY_LOCAL_MACHINE\\SOFTWARE\\A\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Bad]\r\n");
  SetScanDetailEntry(&DetailCallback);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_EQ(Scanned(), 4u);
  ASSERT_EQ(Host().items.size(), 4u);
  EXPECT_EQ(Host().items[0], "HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty\\");
  EXPECT_EQ(Host().items[1], "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\");
  EXPECT_EQ(Host().items[2], "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Bad\\");
  EXPECT_EQ(Host().threatIds[3], static_cast<std::int32_t>(kPatternThreat));  // the find itself
}

TEST_F(RegistryScannerTest, OptionOffOrMissingKeyListScanNothingAndLetTheRunGoOn) {
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\BAD", kPatternThreat}}, "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\n");
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Bad]\r\n");
  options_.SetOption(QDFW_SCAN_REGISTRY, false);
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  EXPECT_EQ(Scanned(), 0u);

  options_.SetOption(QDFW_SCAN_REGISTRY, true);
  std::filesystem::remove(HostPath("C:\\Engine\\qscnr.vdx"));
  EXPECT_EQ(scanner_.ScanRegistryKeys(), kScanFailed);
  // The pass itself lets the run go on to the passes after it.
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  EXPECT_TRUE(Logged("error in walking reg key file <qscnr.vdx>"));
  EXPECT_THAT(sink_.stored, IsEmpty());
}

// Option 20: the autostart keys are walked through the rootkit engine, which sees hidden
// values and keys; the listed services keys are left to that walk, so found once.
TEST_F(RegistryScannerTest, RootkitEngineFindsHiddenAutostartEntries) {
  Start({{"HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSTEALTH", kHashedThreat},
         {"HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\BADSVC", kPatternThreat}},
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\n");
  std::filesystem::copy_file(QDRE_LIBRARY, HostPath("C:\\Engine\\libQDRE.so"));
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary)
      << "qdre-overlay 1\n"
         "value key=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run name=Stealth text=\"C:\\x.exe\"\n"
         "value key=HKLM\\SYSTEM\\CurrentControlSet\\Services\\BadSvc name=ImagePath text=\"C:\\bad.sys\"\n";
  // Visible as well: the listed services key would be found twice if the first phase took it.
  Import("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\BadSvc]\r\n\"ImagePath\"=\"C:\\\\bad.sys\"\r\n");
  QDREInterface qdre;
  ASSERT_TRUE(qdre.InitEnv("C:\\Engine"));
  PublishRootkitEngineEntry(qdre.Entry());
  options_.SetOption(QDFW_SCAN_ROOTKITS, true);

  const std::int32_t result = scanner_.Scan();
  PublishRootkitEngineEntry(nullptr);

  EXPECT_EQ(result, kScanSuccess);
  EXPECT_THAT(Locations(), UnorderedElementsAre("HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN [Stealth]",
                                                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\BadSvc [ImagePath]",
                                                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\BadSvc"));
  for (const RegistryTrace& t : sink_.traces) {
    EXPECT_EQ(t.threatId, t.keyPath.find("BadSvc") != std::string::npos ? kPatternThreat : kHashedThreat);
  }
  EXPECT_EQ(scanner_.reHandle, 0u);  // released at the end of the pass
}

TEST_F(RegistryScannerTest, FactoryMakesTheRegistryScanner) {
  std::unique_ptr<Scanner> scanner(MakeScanner(kRegistryScanner));
  ASSERT_NE(scanner, nullptr);
  EXPECT_EQ(scanner->GetName(), "Registry");
  EXPECT_NE(dynamic_cast<RegistryScanner*>(scanner.get()), nullptr);
}

}  // namespace
