// When the permission readers count as stuck, and how a spell of events let through
// unscanned is counted and told.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "drivers/qdapifsm/posix/ApBusyReaders.h"
#include "drivers/qdapifsm/testkit/ManualClock.h"

namespace qdapifsm::testing {
namespace {

constexpr int kReaders = 3;
constexpr std::int64_t kWait = 1000;

bool Stuck(ApBusyReaders& readers) {
  return readers.IfStuck([] { return ApUnread::kNothing; });
}

TEST(BusyReadersTest, StuckOnlyWhileEveryReaderIsPastTheWait) {
  struct Step {
    const char* what;
    std::int64_t advance;  // before the step's reader moves
    int begin;             // reader taking an event, or -1
    int end;               // reader done, or -1
    bool stuck;
  };
  // Each row runs after the ones before it.
  const Step steps[] = {
      {"none busy", kWait * 5, -1, -1, false},
      {"two of three busy", 0, 0, -1, false},
      {"", 0, 1, -1, false},
      {"all busy, just begun", 0, 2, -1, false},
      {"all busy, a moment short", kWait - 1, -1, -1, false},
      {"all busy past the wait", 1, -1, -1, true},
      {"one takes a new event", 0, 1, -1, false},
      {"the others long past, the new one not yet", kWait - 1, -1, -1, false},
      {"the new one past too", 1, -1, -1, true},
      {"one is done", 0, -1, 2, false},
      {"a long time with one idle", kWait * 10, -1, -1, false},
      {"it takes one again", 0, 2, -1, false},
      {"", kWait, -1, -1, true},
      {"a reader done twice counts once", 0, -1, 0, false},
      {"", 0, -1, 0, false},
      {"", 0, 0, -1, false},
      {"", kWait, -1, -1, true},
  };
  ManualClock clock;
  ApBusyReaders readers(clock, kReaders, kWait);
  readers.Start();
  ::testing::internal::CaptureStderr();
  for (const Step& step : steps) {
    clock.Advance(step.advance);
    if (step.begin >= 0) readers.Begin(step.begin);
    if (step.end >= 0) readers.End(step.end);
    EXPECT_EQ(Stuck(readers), step.stuck) << step.what;
  }
  // Nothing was let through, so nothing is told.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(BusyReadersTest, AWaiterWakesWhenTheWaitPassesAndAtStop) {
  ManualClock clock;
  ApBusyReaders readers(clock, kReaders, kWait);
  readers.Start();
  for (int i = 0; i < kReaders; ++i) readers.Begin(i);
  auto waiter = std::async(std::launch::async, [&] { return readers.WaitUntilStuck(); });
  ASSERT_TRUE(clock.Settle());
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.Advance(kWait);
  EXPECT_TRUE(waiter.get());

  // A reader free again: the waiter sleeps until the next Begin, then for its wait.
  readers.End(0);
  waiter = std::async(std::launch::async, [&] { return readers.WaitUntilStuck(); });
  clock.Advance(kWait * 5);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  readers.Begin(0);
  ASSERT_TRUE(clock.Settle());
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  readers.Stop();
  EXPECT_FALSE(waiter.get());
  EXPECT_FALSE(readers.WaitUntilStuck());
  EXPECT_FALSE(Stuck(readers)) << "stopped";

  // Started again: every reader idle.
  readers.Start();
  clock.Advance(kWait * 5);
  EXPECT_FALSE(Stuck(readers));
}

TEST(BusyReadersTest, EachSpellIsToldOnceWithItsCount) {
  ManualClock clock;
  ApBusyReaders readers(clock, kReaders, kWait);
  readers.Start();
  for (int i = 0; i < kReaders; ++i) readers.Begin(i);
  int taken = 0;
  const auto judged = [&] {
    ++taken;
    return ApUnread::kOpenLetThrough;
  };
  const auto start = [&] {
    ++taken;
    return ApUnread::kStartRefused;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(readers.IfStuck(judged)) << "not yet past the wait";
  clock.Advance(kWait);
  EXPECT_TRUE(readers.IfStuck(judged));
  EXPECT_TRUE(readers.IfStuck(start));
  EXPECT_TRUE(readers.IfStuck([] { return ApUnread::kNothing; })) << "a trusted opener's event is not counted";
  readers.End(1);
  readers.End(2);  // the spell is over: nothing more told
  readers.Begin(1);
  readers.Begin(2);
  clock.Advance(kWait);
  EXPECT_TRUE(readers.IfStuck(judged));
  readers.End(0);
  EXPECT_EQ(taken, 3);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string begun = "opens go on unscanned and program starts are refused until one is free\n";
  const std::size_t first = log.find(begun);
  ASSERT_NE(first, std::string::npos) << log;
  const std::size_t second = log.find(begun, first + 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.find(begun, second + 1), std::string::npos) << log;
  EXPECT_NE(log.find("free again; 1 opens went on unscanned and 1 program starts were refused meanwhile (2 in all)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("free again; 1 opens went on unscanned and 0 program starts were refused meanwhile (3 in all)"),
            std::string::npos)
      << log;
  // Two lines for each spell, whatever its count.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

}  // namespace
}  // namespace qdapifsm::testing
