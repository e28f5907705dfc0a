// A host's whole road through the exports: open with the shipped definitions, scan a
// folder, read the results document with the two-call getter, close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"
#include "tools/hwscan/TestSamples.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ScanThroughExportsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    CommonTrace::GetInstance().ResetForTesting();
    std::filesystem::create_directories(HostPath("C:\\Engine"));
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    std::filesystem::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    CommonTrace::GetInstance().ResetForTesting();
    MachineFixture::TearDown();
  }

  static std::string Document() {
    const uint32_t size = QdfwGetScannerResultsSizeA();
    if (size == 0) {
      ADD_FAILURE() << "size 0, error " << platform::GetLastError();
      return {};
    }
    // The size leaves out the terminating NUL that the copy writes.
    std::vector<char> text(size + 1u, '\0');
    if (!QdfwGetScannerResultsA(text.data(), size + 1u)) {
      ADD_FAILURE() << "copy failed, error " << platform::GetLastError();
      return {};
    }
    return std::string(text.data());
  }
};

TEST_F(ScanThroughExportsTest, OneDetectedAndOneCleanFileGiveOneThreatInTheDocument) {
  WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Data\\notes.txt", hwsamples::CleanSample());
  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
  QdfwResetScanOptions();
  ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);

  const std::string document = Document();
  ASSERT_THAT(document, HasSubstr("<QdfwDuviroDigineResults"));
  EXPECT_THAT(document, HasSubstr("<numThreats found=\"1\""));
  EXPECT_THAT(document, HasSubstr("files=\"2\""));  // scanned
  EXPECT_THAT(document, HasSubstr("<numTracesFound cookies=\"0\" registry=\"0\" files=\"1\""));
  EXPECT_THAT(document, HasSubstr("<threat id=\"5000001\" name=\"EICAR-Test-File\""));
  EXPECT_THAT(document, HasSubstr("eicar.com"));
  EXPECT_THAT(document, Not(HasSubstr("notes.txt")));
}

}  // namespace
