// A quarantined file that cannot be removed now counts as done only when the next boot
// will remove it.
#include <gtest/gtest.h>

#include <string>

#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/quarantine/tests/NextBootLists.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"

namespace {

constexpr const char* kVictim = "C:\\data\\locked.exe";

class NextBootTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    MakeHostFolder("C:\\Quarantine");
    MakeHostFolder("C:\\WINDOWS\\SYSTEM32");
    ASSERT_TRUE(CleanerOptions::SetQuarantineFolder("C:\\Quarantine"));
    std::string system = "C:\\WINDOWS\\SYSTEM32";
    data_.AddSpecialFolder("%SYSTEM%", system);
    ASSERT_TRUE(CreateNextBootLists(utils_, &data_));
    threat_.threatId = 9;
    ASSERT_TRUE(record_.Open(&utils_, &options_, &parser_));
    record_.SetThreat(&threat_);
    ASSERT_TRUE(record_.CreateQuarantineRecdXMLRootNode("{scan}"));
  }
  void TearDown() override {
    record_.Close();
    utils_.Dispose();
    CoreFixture::TearDown();
  }

  SystemData data_;
  DuviroDigineUtils utils_;
  CleanerOptions options_;
  CustomXMLParser parser_;
  ThreatData threat_;
  quarantine::QuarantineRecord record_;
};

TEST_F(NextBootTest, LockedFileIsQuarantinedAndListedForTheNextBoot) {
  WriteHostFile(kVictim, "locked bytes");
  SetLocked(kVictim);
  ASSERT_TRUE(OpenNextBootLists(utils_));
  EXPECT_EQ(record_.GetFileFix()->MoveFileToQuarantine(kVictim, {.kind = 4}), quarantine::kQuarantinePendingReboot);
  const std::string nextBoot = CloseNextBootLists(utils_);
  EXPECT_EQ(ReadHostFile(kVictim), "locked bytes");
  EXPECT_NE(nextBoot.find("locked.exe"), std::string::npos) << nextBoot;
  bool deleteFailedEvent = false;
  for (const auto& event : Events()) deleteFailedEvent |= event.action == 34 && event.item == kVictim;
  EXPECT_TRUE(deleteFailedEvent);
  // The record restores the file once the next boot has removed it.
  SetLocked(kVictim, false);
  ASSERT_TRUE(platform::DeleteFile(kVictim));
  quarantine::QuarantineRecord reader;
  CustomXMLParser parser;
  ASSERT_TRUE(reader.Open(&utils_, &options_, &parser));
  ASSERT_TRUE(reader.RestoreOrDeleteThreat(
      true, quarantine::QuarantineRecord::GetQuarantineRecordFilePath("C:\\Quarantine", record_.GetRecordText()), {}));
  EXPECT_EQ(ReadHostFile(kVictim), "locked bytes");
}

}  // namespace
