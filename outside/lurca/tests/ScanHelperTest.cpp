// The scan helper: work handed to it is seen whole once waited for, work it has not begun
// runs in line, the second lane runs beside the first, a child made by fork gets helpers
// of its own, and neither side spends a processor while it waits.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <deque>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "outside/lurca/core/ScanHelper.h"
#include "platform/testkit/ThreadState.h"
#include "platform/testkit/WaitUntil.h"

namespace {

struct Sum final : lurca::HelperJob {
  explicit Sum(const std::vector<int>& v) : values(v) {}
  ~Sum() { Settle(); }
  void Run() override {
    ranOn = std::this_thread::get_id();
    started.store(true);
    EXPECT_TRUE(hwtest::WaitUntil([this] { return !hold.load(); })) << "the test to release the job";
    for (int v : values) total += v;
  }
  const std::vector<int>& values;
  std::atomic<bool> started{false};
  std::atomic<bool> hold{false};
  std::thread::id ranOn;
  long total = 0;
};

// Hands the helper a job that holds it until released, and waits for it to begin.
void HoldHelper(Sum& busy) {
  busy.hold.store(true);
  lurca::RunAhead(busy);
  ASSERT_TRUE(hwtest::WaitUntil([&] { return busy.started.load(); })) << "the helper to begin the held job";
}

TEST(ScanHelper, WorkIsSeenWholeInWhateverOrderItIsWaitedFor) {
  std::vector<int> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i % 97);
  long want = 0;
  for (int v : values) want += v;
  for (const bool reversed : {false, true}) {
    std::vector<std::unique_ptr<Sum>> jobs;
    for (int i = 0; i < 64; ++i) {
      jobs.push_back(std::make_unique<Sum>(values));
      lurca::RunAhead(*jobs.back());
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Sum& job = *jobs[reversed ? jobs.size() - 1 - i : i];
      job.Wait();
      EXPECT_EQ(job.total, want);
    }
  }
}

TEST(ScanHelper, WorkNotBegunRunsOnTheThreadThatWaits) {
  const std::vector<int> values{1, 2, 3};
  Sum busy(values);
  ASSERT_NO_FATAL_FAILURE(HoldHelper(busy));
  Sum queued(values);
  lurca::RunAhead(queued);
  queued.Wait();  // the helper is held by busy: queued is taken back
  EXPECT_EQ(queued.ranOn, std::this_thread::get_id());
  EXPECT_EQ(queued.total, 6);
  EXPECT_NE(busy.ranOn, std::this_thread::get_id());
  busy.hold.store(false);
  busy.Wait();
  EXPECT_EQ(busy.total, 6);
}

// Jobs that must run in order: one not begun can be taken back (and is then the owner's),
// one begun cannot; waiting in turn never runs a job on the owner's thread.
TEST(ScanHelper, OnlyJobsNotBegunAreTakenBackAndInTurnTheHelperRunsThem) {
  const std::vector<int> values{1, 2, 3};
  Sum busy(values);
  ASSERT_NO_FATAL_FAILURE(HoldHelper(busy));
  Sum queued(values);
  Sum inTurn(values);
  lurca::RunAhead(queued);
  lurca::RunAhead(inTurn);
  EXPECT_FALSE(busy.Queued());
  EXPECT_FALSE(busy.TakeBack());
  EXPECT_TRUE(queued.Queued());
  EXPECT_TRUE(queued.TakeBack());
  EXPECT_FALSE(queued.Queued());
  EXPECT_FALSE(queued.TakeBack()) << "taken back once only";
  queued.Wait();  // no longer handed over: nothing to wait for
  EXPECT_FALSE(queued.started.load());
  std::thread release([&] {
    EXPECT_TRUE(hwtest::WaitUntil([&] { return busy.started.load(); }));
    busy.hold.store(false);
  });
  inTurn.WaitInTurn();
  release.join();
  EXPECT_EQ(inTurn.total, 6);
  EXPECT_NE(inTurn.ranOn, std::this_thread::get_id());
  busy.Wait();
  EXPECT_EQ(busy.total, 6);
}

// An owner with work of its own next leaves the jobs queued behind to the helper.
TEST(ScanHelper, WaitingAloneLeavesQueuedWorkToTheHelper) {
  const std::vector<int> values{1, 2};
  Sum busy(values);
  ASSERT_NO_FATAL_FAILURE(HoldHelper(busy));
  Sum queued(values);
  lurca::RunAhead(queued);
  std::atomic<bool> waiting{false};
  std::thread release([&] {
    EXPECT_TRUE(hwtest::WaitUntil([&] { return waiting.load(); })) << "the owner to wait";
    busy.hold.store(false);
  });
  waiting.store(true);
  busy.WaitAlone();
  release.join();
  EXPECT_EQ(busy.total, 3);
  // Once the helper has begun it, waiting cannot take it back.
  ASSERT_TRUE(hwtest::WaitUntil([&] { return queued.started.load(); })) << "the helper to begin the queued job";
  queued.Wait();
  EXPECT_NE(queued.ranOn, std::this_thread::get_id());
  EXPECT_EQ(queued.total, 3);
}

// Each lane is a thread of its own: its work runs while every other lane is held.
TEST(ScanHelper, EveryLaneRunsBesideTheOthers) {
  const std::vector<int> values{1, 2};
  std::deque<Sum> jobs;
  for (unsigned lane = 0; lane < lurca::kMaxHelperLanes; ++lane) {
    Sum& job = jobs.emplace_back(values);
    job.hold.store(true);
    lurca::RunAhead(job, static_cast<lurca::HelperLane>(lane));
  }
  for (Sum& job : jobs)
    EXPECT_TRUE(hwtest::WaitUntil([&] { return job.started.load(); })) << "every lane to begin its job";
  std::set<std::thread::id> threads;
  for (Sum& job : jobs) {
    job.hold.store(false);
    job.Wait();
    EXPECT_EQ(job.total, 3);
    threads.insert(job.ranOn);
  }
  EXPECT_EQ(threads.size(), jobs.size());
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_GE(lurca::HelperLanes(), 1u);
  EXPECT_LE(lurca::HelperLanes(), lurca::kMaxHelperLanes);
}

struct Throws final : lurca::HelperJob {
  ~Throws() { Settle(); }
  void Run() override {
    started.store(true);
    throw std::runtime_error("no room");
  }
  std::atomic<bool> started{false};
};

// What a job throws reaches its owner at Wait, wherever it ran: on the helper, taken back
// before it began, or run by the owner while it waited for another.
TEST(ScanHelper, WhatWorkThrowsReachesItsOwner) {
  const std::vector<int> values{1};
  {
    Throws alone;
    lurca::RunAhead(alone);
    ASSERT_TRUE(hwtest::WaitUntil([&] { return alone.started.load(); })) << "the helper to begin the job";
    EXPECT_THROW(alone.Wait(), std::runtime_error);
  }
  Sum busy(values);
  ASSERT_NO_FATAL_FAILURE(HoldHelper(busy));
  Throws queued;
  lurca::RunAhead(queued);
  EXPECT_THROW(queued.Wait(), std::runtime_error);
  Throws after;
  lurca::RunAhead(after);
  std::thread release([&] {
    EXPECT_TRUE(hwtest::WaitUntil([&] { return after.started.load(); })) << "the owner to run the job behind";
    busy.hold.store(false);
  });
  busy.Wait();  // runs after meanwhile
  release.join();
  EXPECT_EQ(busy.total, 1);
  EXPECT_THROW(after.Wait(), std::runtime_error);
}

// Forks, and has the child hand a job over and end (which joins its helper): true when it
// ended by its exit code 0.
bool ChildUsesTheHelper() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::alarm(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(hwtest::kWaitLimit).count()));
    const std::vector<int> values{4, 5};
    Sum job(values);
    Sum beside(values);
    lurca::RunAhead(job);
    lurca::RunAhead(beside, lurca::HelperLane::kSecond);
    job.Wait();
    beside.Wait();
    std::exit(job.total == 9 && beside.total == 9 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The scan helper threads of this process (they carry that name).
std::vector<pid_t> HelperThreads() {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "scan helper") found.push_back(std::stoi(task.path().filename()));
  }
  return found;
}

// The child has no helper thread: its parent's copy may be held by that thread, waits on a
// thread that does not exist, and its conditions hold a waiter that never leaves.
TEST(ScanHelper, AChildMadeByForkGetsAHelperOfItsOwn) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // ThreadSanitizer's runtime cannot start a thread in the child of a threaded process.
  GTEST_SKIP() << "a child of a threaded process under ThreadSanitizer";
#endif
#endif
  const std::vector<int> values{4, 5};
  {
    Sum before(values);
    Sum beside(values);
    before.hold.store(true);
    beside.hold.store(true);
    lurca::RunAhead(before);
    lurca::RunAhead(beside, lurca::HelperLane::kSecond);
    ASSERT_TRUE(hwtest::WaitUntil([&] { return before.started.load() && beside.started.load(); }))
        << "the helpers to begin the jobs";
    EXPECT_TRUE(ChildUsesTheHelper()) << "forked while the helpers were busy";
    before.hold.store(false);
    beside.hold.store(false);
    before.Wait();
    beside.Wait();
    EXPECT_EQ(before.total, 9);
    EXPECT_EQ(beside.total, 9);
  }
  // Once the helpers have stopped spinning and sleep on their condition.
  const std::vector<pid_t> helpers = HelperThreads();
  ASSERT_FALSE(helpers.empty());
  for (const pid_t helper : helpers) ASSERT_TRUE(WaitAsleep(helper)) << "a scan helper to sleep";
  EXPECT_TRUE(ChildUsesTheHelper()) << "forked while the helper slept";
}

// Processor time a thread of this process has had, from the kernel's count.
std::chrono::nanoseconds ThreadTime(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  long long ran = 0;
  in >> ran;
  return std::chrono::nanoseconds(ran);
}

std::chrono::nanoseconds HelpersTime() {
  std::chrono::nanoseconds total{0};
  for (const pid_t helper : HelperThreads()) total += ThreadTime(helper);
  return total;
}

std::chrono::nanoseconds OwnTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Pause final : lurca::HelperJob {
  explicit Pause(std::chrono::microseconds howLong) : length(howLong) {}
  ~Pause() { Settle(); }
  void Run() override {
    started.store(true);
    std::this_thread::sleep_for(length);
  }
  std::chrono::microseconds length;
  std::atomic<bool> started{false};
};

// Gaps shorter than a wake-up through the kernel are where a waiter would spin: the helper
// between one job and the next, the owner on a job the helper has begun. Spent asleep, each
// side has a small part of the time it waits on a processor, whatever the build.
TEST(ScanHelper, NeitherSideSpendsAProcessorWhileItWaits) {
  constexpr int kRounds = 200;
  constexpr std::chrono::microseconds kGap{150};
  {
    Pause warm(std::chrono::microseconds(0));
    lurca::RunAhead(warm);
    ASSERT_TRUE(hwtest::WaitUntil([&] { return warm.started.load(); })) << "the helper to begin";
    warm.Wait();
  }
  // The helper, between jobs the owner hands over a gap apart.
  const std::chrono::nanoseconds helperBefore = HelpersTime();
  const auto helperStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    Pause job(std::chrono::microseconds(0));
    lurca::RunAhead(job);
    std::this_thread::sleep_for(kGap);
    job.Wait();
  }
  const auto helperWall = std::chrono::steady_clock::now() - helperStart;
  const std::chrono::nanoseconds helperSpent = HelpersTime() - helperBefore;
  EXPECT_LT(helperSpent, helperWall / 2) << "the helpers ran " << helperSpent.count() << " ns of "
                                         << std::chrono::nanoseconds(helperWall).count() << " ns between jobs";

  // The owner, on jobs the helper has begun and ends a gap later.
  std::chrono::nanoseconds ownerSpent{0};
  std::chrono::nanoseconds ownerWall{0};
  for (int i = 0; i < kRounds; ++i) {
    Pause job(kGap);
    lurca::RunAhead(job);
    // Seen at once, well within the gap (a poll's sleep would outlast it).
    const auto limit = std::chrono::steady_clock::now() + hwtest::kWaitLimit;
    while (!job.started.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(job.started.load()) << "the helper to begin the job";
    const std::chrono::nanoseconds before = OwnTime();
    const auto start = std::chrono::steady_clock::now();
    job.Wait();
    ownerWall += std::chrono::steady_clock::now() - start;
    ownerSpent += OwnTime() - before;
  }
  EXPECT_LT(ownerSpent, ownerWall / 2) << "the owner ran " << ownerSpent.count() << " ns of " << ownerWall.count()
                                       << " ns waiting";
}

}  // namespace
