// What the file and registry traces list for the next boot, in the real next-boot files.
#include <gtest/gtest.h>

#include <string>

#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/adapters/tests/CoreFixture.h"

namespace {

constexpr const char* kSystem = "C:\\WINDOWS\\SYSTEM32";
constexpr const char* kRegFixes = "C:\\WINDOWS\\SYSTEM32\\QDRC.dat";
constexpr const char* kFileFixes = "C:\\Engine\\QDFC.dat";

class TraceRebootCleanerTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    MakeHostFolder(kSystem);
    std::string system = kSystem;
    data_.AddSpecialFolder("%SYSTEM%", system);
    ASSERT_TRUE(setup_.Create(&data_));
    ASSERT_TRUE(setup_.OpenRebootFixesFiles());
  }
  void TearDown() override {
    setup_.Reset();
    CoreFixture::TearDown();
  }
  SystemData data_;
  RebootCleanerSetup setup_;
};

TEST_F(TraceRebootCleanerTest, FileIsListedAndRegistryTracesByTheirShape) {
  WriteHostFile("C:\\Temp\\x.exe", "x");
  FileTrace file;
  file.Init("C:\\Temp\\x.exe", nullptr, -1, false, false);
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
