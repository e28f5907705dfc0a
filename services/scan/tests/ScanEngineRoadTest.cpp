// The scan worker with the real engine, the stand-in core and the settings library, in
// process: a custom scan of the standard test file beside a clean file, quarantining or
// prompting for the client's choices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "platform/text.h"
#include "services/scan/HwXmlScanProfiles.h"
#include "services/scan/QdteScanEngine.h"
#include "services/scan/ScanControl.h"
#include "services/scan/tests/ScanTestKit.h"
#include "tools/hwscan/TestSamples.h"
#include "xml/HwResults.h"
#include "xml/tests/HwXmlFixture.h"

namespace scansvc {
namespace {

namespace fs = std::filesystem;
using testing::RecordingEvents;

class ScanEngineRoadTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // the core's own view of the machine
    ResetEngineLog();
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    MakeHostFolder("C:\\Program\\ManualScan");
    WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
    WriteHostFile("C:\\Data\\clean.txt", hwsamples::CleanSample());
    UseProcessTable();
  }
  void TearDown() override {
    worker_.Shutdown();
    ResetEngineLog();
    HwXmlFixture::TearDown();
  }
  // A custom profile with every area off that scans C:\Data.
  void WriteSettings(int action) {
    const std::string flags =
        "virus=\"true\" spyware=\"true\" adware=\"true\" dailer=\"true\" lowriskprograms=\"false\" "
        "smartdisinfection=\"true\" heuristic=\"true\" acrhives=\"false\" systemmemory=\"false\" registry=\"false\" "
        "bootsectors=\"false\" cookies=\"false\" rootkits=\"false\"";
    WriteProgramFile("HwScanConfig.xml",
                     "<Scan-Config><ScanSetting scanType=\"0\" priority=\"1\" action=\"" + std::to_string(action) +
                         "\" " + flags +
                         "><pathsToScan><path enabled=\"true\">C:\\Data</path></pathsToScan>"
                         "<exclusions><folders enabled=\"false\"/><files enabled=\"false\"/>"
                         "<extensions enabled=\"false\"/></exclusions></ScanSetting></Scan-Config>");
  }
  // Index of the first line starting with the prefix (letter case aside: the engine
  // reports paths upper-cased), -1 when missing.
  int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (platform::EqualsNoCase(lines[i].substr(0, prefix.size()), prefix)) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> QuarantineRecords() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Program\\quarantine")))
      if (entry.path().extension() == ".xml") names.push_back(entry.path().filename().string());
    return names;
  }

  QdteScanEngine engine_;
  HwXmlScanProfiles profiles_;
  RecordingEvents events_;
  ScanWorker worker_{engine_, profiles_, events_, "C:\\Program"};
  ScanControl control_{worker_, nullptr};
};

TEST_F(ScanEngineRoadTest, ACustomQuarantiningScanReportsInOrderAndQuarantinesTheTestFile) {
  WriteSettings(0);
  ASSERT_TRUE(control_.DoCustomScan(":1.1"));
  ASSERT_TRUE(events_.WaitFor("CleanerResultsReady"));
  ASSERT_TRUE(testing::WaitIdle(worker_));
  const std::vector<std::string> lines = events_.Lines();
  const int eicarItem = IndexOf(lines, "CurrentScanItem 4 C:\\Data\\eicar.com");
  const int cleanItem = IndexOf(lines, "CurrentScanItem 4 C:\\Data\\clean.txt");
  const int detected = IndexOf(lines, "ThreatDetected ");
  const int scanner = IndexOf(lines, "ScannerResultsReady ");
  const int quarantined = IndexOf(lines, "QurantinedItem ");
  const int cleaner = IndexOf(lines, "CleanerResultsReady ");
  ASSERT_GE(eicarItem, 0) << ::testing::PrintToString(lines);
  ASSERT_GE(cleanItem, 0) << ::testing::PrintToString(lines);
  EXPECT_GT(detected, eicarItem);
  EXPECT_LT(cleanItem, scanner);
  EXPECT_LT(detected, scanner);
  EXPECT_LT(scanner, quarantined);
  EXPECT_LT(quarantined, cleaner);
  EXPECT_EQ(events_.Count("ThreatDetected"), 1);
  EXPECT_EQ(cleaner, static_cast<int>(lines.size()) - 1);

  // Level and advice come from the engine's threat data.
  ASSERT_TRUE(QdfwOpenDuviroDigineA("C:\\Program\\Definitions", "C:\\Program\\quarantine"));
  ThreatRating rating;
  ASSERT_TRUE(engine_.QueryThreatRating(static_cast<int>(hwsamples::kStandardTestFileThreat), rating));
  QdfwCloseDuviroDigine();
  const std::string& threat = lines[static_cast<std::size_t>(detected)];
  EXPECT_THAT(platform::ToLowerAscii(threat),
              ::testing::StartsWith("threatdetected eicar-test-file|c:\\data\\eicar.com|"));
  EXPECT_THAT(threat, ::testing::EndsWith("|5000001|" + std::to_string(rating.level) + "|" +
                                          std::to_string(rating.adviseType)));
  EXPECT_GT(rating.level, 0);

  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
  EXPECT_TRUE(HostFileExists("C:\\Data\\clean.txt"));
  EXPECT_EQ(QuarantineRecords().size(), 1u);
  CHwResultsFactory cleaned;
  ASSERT_EQ(cleaned.Initialize(events_.Argument("CleanerResultsReady")), 0);
  EXPECT_EQ(cleaned.GetScanSummary()->ThreatsCleaned(), 1);
}

// A custom scan of areas alone (no folder) scans those areas: never "completed" with
// nothing looked at.
TEST_F(ScanEngineRoadTest, ACustomScanOfAreasAloneScansThem) {
  WriteSettings(2);
  WriteHostFile("C:\\Tools\\app.exe", hwsamples::CleanSample());
  platform::FixtureProcess process;
  process.id = 200;
  process.parentId = 1;
  process.image = "C:\\Tools\\app.exe";
  ASSERT_TRUE(UseProcessTable().Add(std::move(process)));
  CustomScanChoice chosen;
  chosen.systemMemory = true;
  ASSERT_TRUE(control_.DoCustomScan(":1.1", {}, chosen));
  ASSERT_TRUE(events_.WaitFor("CleanerResultsReady"));
  ASSERT_TRUE(testing::WaitIdle(worker_));
  CHwResultsFactory results;
  ASSERT_EQ(results.Initialize(events_.Argument("ScannerResultsReady")), 0);
  int processes = 0, files = 0, registry = 0, cookies = 0;
  results.GetScanSummary()->GetScanTraces(processes, files, registry, cookies);
  EXPECT_GT(processes, 0) << events_.Argument("ScannerResultsReady");
  EXPECT_EQ(files, 0);
}

TEST_F(ScanEngineRoadTest, InPromptModeTheClientsChoicesDecideWhatIsCleaned) {
  WriteHostFile("C:\\Data\\pattern.bin", hwsamples::PatternSample());
  WriteSettings(2);
  ASSERT_TRUE(control_.DoCustomScan(":1.1"));
  ASSERT_TRUE(events_.WaitFor("ScannerResultsReady"));
  EXPECT_EQ(events_.Count("ThreatDetected"), 2);

  // The console's way: read the document, choose per threat, send it back.
  CHwResultsFactory choices;
  ASSERT_EQ(choices.Initialize(events_.Argument("ScannerResultsReady")), 0);
  std::vector<std::unique_ptr<CHwThreat>> threats = choices.GetThreats();
  ASSERT_EQ(threats.size(), 2u);
  for (const auto& threat : threats)
    threat->SetRecomendedAction(threat->Id() == static_cast<int>(hwsamples::kStandardTestFileThreat) ? 2 : 3);
  control_.RunCleanner(ReadHostFile(choices.Save("temp.xml")));
  ASSERT_TRUE(events_.WaitFor("CleanerResultsReady"));
  ASSERT_TRUE(testing::WaitIdle(worker_));
  EXPECT_TRUE(HostFileExists("C:\\Data\\eicar.com"));  // ignored
  EXPECT_FALSE(HostFileExists("C:\\Data\\pattern.bin"));
  EXPECT_EQ(QuarantineRecords().size(), 1u);
}

TEST_F(ScanEngineRoadTest, TheProfilesAreReadFromTheSettingsFileOfTheProgramFolder) {
  EXPECT_FALSE(profiles_.Load(kCustomProfile).has_value());  // no file yet
  WriteProgramFile("HwScanConfig.xml",
                   "<Scan-Config><ScanSetting scanType=\"1\" action=\"1\" systemmemory=\"TRUE\" registry=\"false\" "
                   "cookies=\"true\" rootkits=\"false\" acrhives=\"true\" lowriskprograms=\"true\">"
                   "<pathsToScan><path enabled=\"true\">C:\\A</path><path enabled=\"false\">C:\\B</path></pathsToScan>"
                   "<Exclusions><folders enabled=\"true\"><item>C:\\Keep</item></folders>"
                   "<files enabled=\"false\"><item>C:\\f.txt</item></files>"
                   "<extensions enabled=\"true\"><item>exe</item><item>dll</item></extensions></Exclusions>"
                   "</ScanSetting></Scan-Config>");
  EXPECT_FALSE(profiles_.Load(kCustomProfile).has_value());  // no such profile
  const std::optional<ScanProfile> quick = profiles_.Load(kQuickProfile);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->action, 1);
  EXPECT_TRUE(quick->systemMemory);
  EXPECT_FALSE(quick->registry);
  EXPECT_TRUE(quick->cookies);
  EXPECT_TRUE(quick->archives);
  EXPECT_TRUE(quick->lowRiskPrograms);
  ASSERT_EQ(quick->paths.size(), 2u);
  EXPECT_EQ(quick->paths[1].path, "C:\\B");
  EXPECT_FALSE(quick->paths[1].enabled);
  ASSERT_TRUE(quick->exclusions.has_value());
  EXPECT_EQ(quick->exclusions->folders, std::vector<std::string>{"C:\\Keep"});
  EXPECT_FALSE(quick->exclusions->filesExcluded);
  EXPECT_EQ(quick->exclusions->extensions, (std::vector<std::string>{"exe", "dll"}));

  WriteProgramFile("HwScanConfig.xml", "<Scan-Config><ScanSetting scanType=\"1\"");  // malformed
  EXPECT_FALSE(profiles_.Load(kQuickProfile).has_value());
}

}  // namespace
}  // namespace scansvc
