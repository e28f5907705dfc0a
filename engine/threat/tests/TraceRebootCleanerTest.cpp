// What the file and registry traces list for the next boot, in the real next-boot files.
#include <gtest/gtest.h>

#include <string>

#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/tests/RebootSetupFixture.h"

namespace {

constexpr const char* kRegFixes = "C:\\WINDOWS\\SYSTEM32\\QDRC.dat";
constexpr const char* kFileFixes = "C:\\Engine\\QDFC.dat";

class TraceRebootCleanerTest : public RebootSetupFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RebootSetupFixture::SetUp());
    ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  }
};

TEST_F(TraceRebootCleanerTest, FileIsListedAndRegistryTracesByTheirShape) {
  WriteHostFile("C:\\Temp\\x.exe", "x");
  FileTrace file;
  file.Init("C:\\Temp\\x.exe");
  file.AddToRebootCleaner(&setup_);
  file.AddToRebootCleaner(nullptr);
  FileTrace empty;
  empty.AddToRebootCleaner(&setup_);

  RegistryTrace value;
  value.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bad", "Val", 1, nullptr);
  value.AddToRebootCleaner(&setup_);
  RegistryTrace key;
  key.Init(HKEY_CURRENT_USER, "Software\\Worse", nullptr, -1, nullptr);
  key.AddToRebootCleaner(&setup_);
  RegistryTrace noHive;
  noHive.Init(nullptr, "SOFTWARE\\X", nullptr, -1, nullptr);
  noHive.AddToRebootCleaner(&setup_);
  setup_.CloseRebootFixesFiles();

  EXPECT_EQ(ReadHostFile(kFileFixes), "\\Device\\HarddiskVolume1\\Temp\\x.exe\r\n");
  EXPECT_EQ(ReadHostFile(kRegFixes), "BEGIN\r\nhive=HKLM\r\nkey=SOFTWARE\\Bad\r\nvalueName=Val\r\nEND\r\n"
                                     "BEGIN\r\nhive=HKCU\r\nkey=Software\\Worse\r\nEND\r\n");
}

}  // namespace
