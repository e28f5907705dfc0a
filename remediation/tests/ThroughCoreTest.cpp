// Through the engine's exports and the real core: the core cuts the shipped infector's
// marker out through the remediation library of its folder, and without the library it
// changes nothing and the engine quarantines the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "platform/testkit/MachineFixture.h"
#include "tools/hwscan/TestSamples.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kSample = "C:\\Data\\sample-infector.bin";
constexpr std::size_t kMarkerLength = 30;  // "HARROWIND-SAMPLE-INFECTOR-2C9D" at offset 0

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
QDFW_BOOL Collect(const char*, int32_t, const char* line) {
  Lines().emplace_back(line);
  return TRUE;
}
bool Logged(const std::string& text) {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class ThroughCoreTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    Lines().clear();
    fs::create_directories(HostPath("C:\\Engine"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    UseProcessTable();
    WriteHostFile(kSample, hwsamples::InfectorSample());
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    MachineFixture::TearDown();
  }
  void ScanAndClean() {
    ASSERT_TRUE(QdfwSetLoggerCallbackA(&Collect));
    ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
    ASSERT_TRUE(QdfwResetScanOptions());
    ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
    ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
    ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
    ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
    ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
    boundBeforeCleaning_ = Logged("remediation library C:\\Engine\\libremediation.so loaded");
    ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine what cannot be cleaned
    const uint32_t size = QdfwGetScannerResultsSizeA();
    std::vector<char> document(size + 1u, '\0');
    ASSERT_TRUE(size != 0 && QdfwGetScannerResultsA(document.data(), size + 1u));
    EXPECT_EQ(QdfwRunCleanerA(document.data()), QDFW_CLEANING_SUCCESS);
    QdfwCloseDuviroDigine();
  }
  bool boundBeforeCleaning_ = false;
};

TEST_F(ThroughCoreTest, TheLibraryInTheEngineFolderCutsOutExactlyTheMarker) {
  fs::copy_file(REMEDIATION_LIBRARY, HostPath("C:\\Engine\\libremediation.so"));
  ScanAndClean();
  ASSERT_TRUE(HostFileExists(kSample));
  EXPECT_EQ(ReadHostFile(kSample), hwsamples::InfectorSample().substr(kMarkerLength));
  // Bound by the clean, not by the scan, which changes nothing.
  EXPECT_FALSE(boundBeforeCleaning_);
  EXPECT_TRUE(Logged("remediation library C:\\Engine\\libremediation.so loaded"));
  EXPECT_TRUE(Logged(std::string("remediated ") + kSample + " through C:\\Engine\\libremediation.so"));
}

TEST_F(ThroughCoreTest, WithoutTheLibraryTheFileIsQuarantinedUnchanged) {
  ScanAndClean();
  EXPECT_TRUE(Logged(std::string("no remediation library: ") + kSample + " is not changed"));
  EXPECT_FALSE(HostFileExists(kSample));
  ASSERT_TRUE(HostFileExists("C:\\Quarantine"));
  EXPECT_FALSE(fs::is_empty(HostPath("C:\\Quarantine")));
}

}  // namespace
