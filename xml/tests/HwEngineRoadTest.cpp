// The library on the engine's own documents: a scan of the standard test file through the
// exports, its results read and saved as a scan record, the record handed back to clean,
// and the quarantine record the clean wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "platform/text.h"
#include "tools/hwscan/TestSamples.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwResults.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;

class HwEngineRoadTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // for the core's own view of the machine
    ResetEngineLog();
    fs::create_directories(HostPath("C:\\Engine"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    MakeHostFolder("C:\\Program\\ManualScan");
    WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
    UseProcessTable();
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    HwXmlFixture::TearDown();
  }

  // The engine's results document, through the wide getter a service uses.
  static std::string Results() {
    const uint32_t size = QdfwGetCleanerResultsSizeW();
    std::u16string text(size + 1u, u'\0');
    if (size == 0 || !QdfwGetCleanerResultsW(text.data(), size + 1u)) return {};
    text.resize(size);
    return platform::Utf16ToUtf8(text);
  }
};

TEST_F(HwEngineRoadTest, AScanRecordSavedHereIsWhatTheEngineCleansAndItsQuarantineRecordReadsBack) {
  ASSERT_TRUE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"));
  ASSERT_TRUE(QdfwResetScanOptions());
  ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);

  CHwResultsFactory scan;
  ASSERT_EQ(scan.Initialize(Results()), 0);
  std::unique_ptr<CHwScanSummary> summary = scan.GetScanSummary();
  EXPECT_EQ(summary->ThreatsFound(), 1);
  int processes = -1, files = -1, registry = -1, cookies = -1;
  summary->GetScanTraces(processes, files, registry, cookies);
  EXPECT_EQ(files, 1);
  summary->GetFoundTraces(processes, files, registry, cookies);
  EXPECT_EQ(files, 1);
  EXPECT_THAT(summary->ScanStartedAt().value_or(""), ::testing::MatchesRegex("....-..-..T..:..:.."));
  std::vector<std::unique_ptr<CHwThreat>> threats = scan.GetThreats();
  ASSERT_EQ(threats.size(), 1u);
  CHwThreat& threat = *threats[0];
  EXPECT_EQ(threat.Id(), static_cast<std::int32_t>(hwsamples::kStandardTestFileThreat));
  EXPECT_EQ(threat.Name(), "EICAR-Test-File");
  EXPECT_GT(threat.RiskLevel(), 0);
  EXPECT_TRUE(threat.Advice().has_value());
  std::vector<std::unique_ptr<CHwTrace>> traces = threat.GetTraces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]->Type(), 4);  // a file
  EXPECT_TRUE(platform::EqualsNoCase(traces[0]->Path(), "C:\\Data\\eicar.com")) << traces[0]->Path();

  threat.SetRecomendedAction(3);  // quarantine
  const std::string record = scan.Save("temp.xml");
  EXPECT_EQ(record, "C:\\Program\\ManualScan\\temp.xml");
  const std::u16string saved = platform::Utf8ToUtf16(ReadHostFile(record));
  ASSERT_EQ(QdfwRunCleanerW(saved.c_str()), QDFW_CLEANING_SUCCESS);
  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));

  CHwResultsFactory cleaned;
  ASSERT_EQ(cleaned.Initialize(Results()), 0);
  EXPECT_EQ(cleaned.GetScanSummary()->ThreatsCleaned(), 1);
  ASSERT_EQ(cleaned.GetThreats().size(), 1u);
  EXPECT_EQ(cleaned.GetThreats()[0]->ActionTaken(), 3);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(HostPath("C:\\Quarantine"))) {
    names.push_back(entry.path().filename().string());
  }
  std::smatch parts;
  std::string recordName;
  for (const std::string& name : names) {
    if (std::regex_match(name, parts, std::regex("QR(\\{[-0-9A-F]{36}\\})5000001\\.xml"))) recordName = name;
  }
  ASSERT_FALSE(recordName.empty()) << ::testing::PrintToString(names);
  const std::string quarantineId = recordName.substr(2, 38);

  CHwQurantineResultFactory reader;
  ASSERT_EQ(reader.InitializeWithFile("C:\\Quarantine\\" + recordName), 0);
  std::unique_ptr<CHwQurantineResult> result = reader.GetQurantineResults();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->QurantineId(), quarantineId);
  EXPECT_EQ(result->ThreadId(), static_cast<std::int32_t>(hwsamples::kStandardTestFileThreat));
  EXPECT_EQ(result->ThreatName(), "EICAR-Test-File");
  EXPECT_THAT(result->DateTime(), ::testing::MatchesRegex("....-..-..T..:..:.."));
  EXPECT_EQ(result->Source(), 0);
  std::vector<std::unique_ptr<CHwQuarantinedFile>> quarantined = result->GetQuranantinedFiles();
  ASSERT_EQ(quarantined.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(quarantined[0]->Path(), "C:\\Data\\eicar.com")) << quarantined[0]->Path();

  // The scan record is another root: no quarantine record in it.
  ASSERT_EQ(reader.InitializeWithFile(record), 0);
  EXPECT_EQ(reader.GetQurantineResults(), nullptr);
}

}  // namespace
