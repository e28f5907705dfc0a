#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "engine/threat/StatsSummary.h"
#include "platform/clock.h"

namespace {

constexpr const char* kFixedStamp = "2008-03-14T09:05:07";

class StatsSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetFixedClock(1205485507000); }
  void TearDown() override { platform::SetFixedClock(std::nullopt); }
};

TEST_F(StatsSummaryTest, StampKeepsATimeAlreadySet) {
  ScannerStatsSummary stats;
  EXPECT_TRUE(stats.SetStartTime("not a time at all"));
  EXPECT_TRUE(stats.StampStartTime());
  EXPECT_EQ(stats.GetStartTime(), "not a time at all");

  EXPECT_TRUE(stats.SetEndTime("2001-01-01T00:00:00"));
  EXPECT_TRUE(stats.StampEndTime());
  EXPECT_EQ(stats.GetEndTime(), "2001-01-01T00:00:00");
}

TEST_F(StatsSummaryTest, NullOrEmptyTimeIsStoredEmptyAndThenStamped) {
  CleanerStatsSummary stats;
  stats.SetStartTime("earlier");
  EXPECT_FALSE(stats.SetStartTime(nullptr));
  EXPECT_EQ(stats.GetStartTime(), "");
  EXPECT_TRUE(stats.StampStartTime());
  EXPECT_EQ(stats.GetStartTime(), kFixedStamp);

  stats.SetEndTime("earlier");
  EXPECT_FALSE(stats.SetEndTime(std::string_view()));
  EXPECT_TRUE(stats.StampEndTime());
  EXPECT_EQ(stats.GetEndTime(), kFixedStamp);
}

TEST_F(StatsSummaryTest, ScannerResetClearsEveryCounterAndBothTimes) {
  ScannerStatsSummary stats;
  for (std::size_t i = 0; i < kStatsCounterCount; ++i) {
    stats.SetTracesScanned(i, 100 + static_cast<std::uint32_t>(i));
    stats.IncTracesFound(i);
  }
  stats.IncThreatsFound();
  stats.SetThreatsIgnored(7);
  stats.StampStartTime();
  stats.StampEndTime();
  EXPECT_EQ(stats.GetTracesScanned(19), 119u);
  EXPECT_EQ(stats.GetTracesFound(0), 1u);

  // Through Clear, so the subclass's Reset is the one that runs.
  StatsSummary& base = stats;
  base.Clear();
  for (std::size_t i = 0; i < kStatsCounterCount; ++i) {
    EXPECT_EQ(stats.GetTracesScanned(i), 0u) << i;
    EXPECT_EQ(stats.GetTracesFound(i), 0u) << i;
  }
  EXPECT_EQ(stats.GetThreatsFound(), 0u);
  EXPECT_EQ(stats.GetThreatsIgnored(), 0u);
  EXPECT_EQ(stats.GetStartTime(), "");
  EXPECT_EQ(stats.GetEndTime(), "");
}

TEST_F(StatsSummaryTest, CleanerResetClearsItsFourCounters) {
  CleanerStatsSummary stats;
  stats.IncThreatsDeleted();
  stats.IncThreatsQuarantined();
  stats.SetThreatsIgnored(3);
  stats.IncThreatsReportOnly();
  stats.StampStartTime();
  stats.Reset();
  EXPECT_EQ(stats.GetThreatsDeleted(), 0u);
  EXPECT_EQ(stats.GetThreatsQuarantined(), 0u);
  EXPECT_EQ(stats.GetThreatsIgnored(), 0u);
  EXPECT_EQ(stats.GetThreatsReportOnly(), 0u);
  EXPECT_EQ(stats.GetStartTime(), "");
}

TEST_F(StatsSummaryTest, CounterIndexBeyondTheArrayIsIgnored) {
  ScannerStatsSummary stats;
  stats.IncTracesScanned(kStatsCounterCount);
  stats.SetTracesFound(kStatsCounterCount + 5, 9);
  EXPECT_EQ(stats.GetTracesScanned(kStatsCounterCount), 0u);
  EXPECT_EQ(stats.GetTracesFound(kStatsCounterCount + 5), 0u);
  for (std::size_t i = 0; i < kStatsCounterCount; ++i) {
    EXPECT_EQ(stats.GetTracesScanned(i) + stats.GetTracesFound(i), 0u) << i;
  }
}

}  // namespace
