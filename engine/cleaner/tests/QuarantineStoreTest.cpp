// The quarantine store's purge by age, over records the cleaner wrote at chosen times.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/cleaner/tests/CleanerTestMachine.h"

namespace {

// Instants are in milliseconds and need 64 bits: 40 days is 3,456,000,000, more than a signed
// 32-bit number holds. The LL suffix keeps the whole product wide.
constexpr std::int64_t kHour = 3600LL * 1000;
constexpr std::int64_t kDay = 24 * kHour;

class QuarantineStoreTest : public CleanerTestMachine {
 protected:
  // Quarantines one file as threat id at the given instant; returns the quarantine id and
  // the name of its quarantined data.
  std::string QuarantineAt(std::int64_t when, std::uint32_t id, std::string& dataName) {
    // The clock is set before the cleaning so that the record carries this instant. It stays fixed
    // after the return, so a test must set it again before it purges.
    platform::SetFixedClock(when);
    const std::string path = "C:\\data\\file" + std::to_string(id) + ".exe";
    WriteHostFile(path, "bytes of " + std::to_string(id));
    // The name of the new data isn't known in advance, so it is found by comparing the folder
    // before and after the cleaning. Data names begin with a brace and record names with QR, which
    // keeps the new record from being taken for the data.
    const std::vector<std::string> before = QuarantineNames();
    threats_.Clear();
    ThreatTraces& threat = AddThreat(id, 3);
    AddTrace(threat, ScriptedTrace(path, 1).MovesFile(path));
    EXPECT_EQ(cleaner_.Clean(), cleaner::kCleanSuccess);
    const std::string quarantineId = threat.GetQuarantineId();
    for (const std::string& name : QuarantineNames()) {
      if (name.front() == '{' && std::find(before.begin(), before.end(), name) == before.end()) dataName = name;
    }
    EXPECT_FALSE(dataName.empty());
    return quarantineId;
  }
  static std::string RecordName(const std::string& quarantineId, std::uint32_t id) {
    return "QR" + quarantineId + std::to_string(id) + ".xml";
  }
};

TEST_F(QuarantineStoreTest, PurgeRemovesOnlyRecordsOlderThanTheLimitWithTheirData) {
  // Read before the first QuarantineAt, which fixes the clock in the past; a later reading would
  // shift the other ages.
  const std::int64_t now = platform::NowUnixMillis();
  std::string oldData, recentData, youngData;
  const std::string old = QuarantineAt(now - 40 * kDay, 1, oldData);
  // One hour short of the 30-day limit, so a purge that rounds the age up would wrongly take it.
  const std::string recent = QuarantineAt(now - 30 * kDay + kHour, 2, recentData);
  const std::string young = QuarantineAt(now - 2 * kDay, 3, youngData);
  // Named like a record, but a folder: never touched.
  MakeHostFolder(std::string(kQuarantine) + "\\QR{00000000-0000-0000-0000-000000000000}9.xml");
  platform::SetFixedClock(now);
  // Emptied so that the comparison below sees the purge's calls alone.
  Calls().clear();

  ASSERT_TRUE(cleaner_.PurgeQuarantine(30));

  EXPECT_EQ(Calls(), (std::vector<ActionCall>{{Owner(), old, 0, 1}}));
  const std::vector<std::string> names = QuarantineNames();
  const std::set<std::string> left(names.begin(), names.end());
  EXPECT_EQ(left, (std::set<std::string>{RecordName(recent, 2), recentData, RecordName(young, 3), youngData,
                                         "QR{00000000-0000-0000-0000-000000000000}9.xml"}));
}

TEST_F(QuarantineStoreTest, PurgeGoesOnAfterARecordThatCannotBeDeleted) {
  const std::int64_t now = platform::NowUnixMillis();
  std::string data;
  const std::string id = QuarantineAt(now - 5 * kDay, 1, data);
  // Unreadable: aged by its file's time, and its deletion fails.
  const std::string broken = "QR{11111111-1111-1111-1111-111111111111}4.xml";
  WriteHostFile(std::string(kQuarantine) + "\\" + broken, "<not a record");
  // A day past now, so that even the broken file, written a moment ago, is older than a limit of 0
  // days.
  platform::SetFixedClock(now + kDay);
  Calls().clear();

  // The failed deletion doesn't turn the result to false; it shows only in the recorded calls.
  ASSERT_TRUE(cleaner_.PurgeQuarantine(0));

  EXPECT_EQ(QuarantineNames(), std::vector<std::string>{broken});
  ASSERT_EQ(Calls().size(), 2u);
  // The two calls are searched for and not compared as a list, because the order in which the
  // folder is walked is not part of the contract. A deletion that worked ends in 1 and carries its
  // quarantine id; the failed one ends in 0 with an empty id, since the record could not be read.
  EXPECT_TRUE(std::find(Calls().begin(), Calls().end(), ActionCall{Owner(), id, 0, 1}) != Calls().end());
  EXPECT_TRUE(std::find(Calls().begin(), Calls().end(), ActionCall{Owner(), "", 0, 0}) != Calls().end());
}

TEST_F(QuarantineStoreTest, PurgeOfAnEmptyFolderSucceeds) {
  EXPECT_TRUE(cleaner_.PurgeQuarantine(0));
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
