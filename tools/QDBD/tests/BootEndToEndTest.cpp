// The next boot end to end: the engine, opened through its exports with the stand-in core,
// cannot remove a locked threat and schedules it; the boot-time program then removes it,
// and the quarantine record still brings it back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "tools/QDBD/BootEntry.h"
#include "tools/QDBD/tests/BootMachine.h"
#include "tools/hwscan/TestSamples.h"

namespace {

using ::testing::HasSubstr;

class BootEndToEndTest : public BootMachine {
 protected:
  void SetUp() override {
    BootMachine::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    MakeProfileFolders();
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    std::filesystem::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    // The copy the engine registers; the setup put it in the system folder.
    WriteHostFile("C:\\Windows\\system32\\QDBD.exe", "MZ");
    UseProcessTable();
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    unsetenv("HARROWIND_MACHINE");
    BootMachine::TearDown();
  }

  static std::string Document() {
    const uint32_t size = QdfwGetScannerResultsSizeA();
    std::vector<char> text(size + 1u, '\0');
    if (size == 0 || !QdfwGetScannerResultsA(text.data(), size + 1u)) return {};
    return std::string(text.data());
  }
};

TEST_F(BootEndToEndTest, ALockedThreatGoesAtTheNextBootAndItsRecordStillRestoresIt) {
  const std::string original = hwsamples::StandardTestFile();
  WriteHostFile("C:\\Data\\eicar.com", original);
  SetLocked("C:\\Data\\eicar.com");  // held open by another process
  SetBootExecute({"autocheck autochk *"});

  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
  ASSERT_TRUE(QdfwResetScanOptions());
  ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  const std::string document = Document();
  ASSERT_THAT(document, HasSubstr("eicar.com"));
  ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine
  ASSERT_EQ(QdfwRunCleanerA(document.c_str()), QDFW_CLEANING_REBOOT_NEEDED);
  QdfwCloseDuviroDigine();

  EXPECT_TRUE(HostFileExists("C:\\Data\\eicar.com"));
  EXPECT_THAT(ReadHostFile(kFileList), HasSubstr("\\Device\\HarddiskVolume1\\Data\\eicar.com\r\n"));
  // The engine's entry follows the system's own.
  const std::vector<std::string> scheduled = qdbd::SplitMultiString(BootExecuteBytes());
  ASSERT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(scheduled[0], "autocheck autochk *");
  EXPECT_THAT(scheduled[1], ::testing::StartsWith("QDBD.exe /d \\Device\\HarddiskVolume1\\Engine"));

  // The reboot ended the lock's holder.
  SetLocked("C:\\Data\\eicar.com", false);
  const std::string screen = RunProgram();
  EXPECT_THAT(screen, HasSubstr("Attempting to delete file \\Device\\HarddiskVolume1\\Data\\eicar.com, deleted\n"));
  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
  EXPECT_EQ(BootExecuteBytes(), MultiString({"autocheck autochk *"}));
  EXPECT_FALSE(HostFileExists(kFileList));
  EXPECT_FALSE(HostFileExists(kWhiteList));

  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
  char id[64] = {};
  ASSERT_TRUE(QdfwQueryQuarantineIDA(id, sizeof id));
  ASSERT_TRUE(QdfwUnquarantineThreatA(id, nullptr));
  EXPECT_EQ(ReadHostFile("C:\\Data\\eicar.com"), original);
}

}  // namespace
