// Rotation at start: which records go, and when the quarantine is purged.
#include "console/status/LogRotation.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/status/RecordFolders.h"
#include "platform/clock.h"
#include "console/status/tests/StatusFixture.h"

namespace {

constexpr const char* kFolders[] = {"RealTime", "ManualScan", "Update", "Event"};
// Monday 8 March 2010, 14:00 UTC; 31 and 29 days before it.
constexpr std::int64_t kNow = 1268056800000;
constexpr const char* kOlder = "20100205140000.xml";
constexpr const char* kNewer = "20100207140000.xml";

class RecordingPurge : public hwstatus::QuarantinePurge {
 public:
  void DeleteQuarantine(long age) override { ages.push_back(age); }
  std::vector<long> ages;
};

class LogRotationTest : public StatusFixture {
 protected:
  void SetUp() override {
    StatusFixture::SetUp();
    platform::SetFixedClock(kNow);
    LayRecords();
  }
  void LayRecords() const {
    for (const char* folder : kFolders) {
      for (const char* name : {kOlder, kNewer, "19990101000000-notes.xml"}) {
        WriteProgramFile(std::string(folder) + "\\" + name, "<r/>");
      }
    }
  }
  void Rotation(bool keepLogs, int logAge, bool keepQuarantine, int quarantineAge) const {
    const auto flag = [](bool keep) { return keep ? "true" : "false"; };
    WriteProgramFile("HwLogRotation.xml", std::string("<Rotation><AllLogs CanDelete=\"") + flag(keepLogs) +
                                              "\" Age=\"" + std::to_string(logAge) + "\"/><Quranantine CanDelete=\"" +
                                              flag(keepQuarantine) + "\" Age=\"" + std::to_string(quarantineAge) +
                                              "\"/></Rotation>");
  }
  std::vector<std::string> Left(const char* folder) const {
    std::vector<std::string> left;
    for (const char* name : {kOlder, kNewer, "19990101000000-notes.xml"}) {
      if (ProgramFileExists(std::string(folder) + "\\" + name)) left.emplace_back(name);
    }
    return left;
  }
};

TEST_F(LogRotationTest, OlderRecordsGoInAllFourFolders) {
  Rotation(false, 30, false, 60);
  RecordingPurge purge;
  hwstatus::RotateLogs(purge);
  for (const char* folder : kFolders) {
    EXPECT_EQ(Left(folder), (std::vector<std::string>{kNewer, "19990101000000-notes.xml"})) << folder;
  }
  EXPECT_EQ(purge.ages, std::vector<long>{60});
}

TEST_F(LogRotationTest, EachPolicyKeepsItsOwnFiles) {
  const struct {
    const char* name;
    const char* settings;
    bool recordsGo;
    std::vector<long> purges;
  } cases[] = {
      {"logs kept, quarantine purged",
       "<Rotation><AllLogs CanDelete=\"true\" Age=\"1\"/><Quranantine CanDelete=\"false\" Age=\"30\"/></Rotation>",
       false,
       {30}},
      {"logs go, quarantine kept",
       "<Rotation><AllLogs CanDelete=\"false\" Age=\"30\"/><Quranantine CanDelete=\"true\" Age=\"0\"/></Rotation>",
       true,
       {}},
      {"no quarantine policy", "<Rotation><AllLogs CanDelete=\"false\" Age=\"30\"/></Rotation>", true, {}},
      {"an age below 0",
       "<Rotation><AllLogs CanDelete=\"false\" Age=\"-1\"/>"
       "<Quranantine CanDelete=\"false\" Age=\"-5\"/></Rotation>",
       false,
       {}},
      {"no age", "<Rotation><AllLogs CanDelete=\"false\"/><Quranantine CanDelete=\"false\"/></Rotation>", false, {}},
      {"not XML", "<Rotation>", false, {}},
  };
  for (const auto& c : cases) {
    LayRecords();
    WriteProgramFile("HwLogRotation.xml", c.settings);
    RecordingPurge purge;
    hwstatus::RotateLogs(purge);
    const std::vector<std::string> expected =
        c.recordsGo ? std::vector<std::string>{kNewer, "19990101000000-notes.xml"}
                    : std::vector<std::string>{kOlder, kNewer, "19990101000000-notes.xml"};
    for (const char* folder : kFolders) EXPECT_EQ(Left(folder), expected) << c.name << " " << folder;
    EXPECT_EQ(purge.ages, c.purges) << c.name;
  }
}

}  // namespace
