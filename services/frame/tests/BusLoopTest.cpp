// The service loop on a private bus: posted tasks run on it in order, Quit ends it, and
// the idle exit waits while work runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>

#include "platform/testkit/WaitUntil.h"
#include "services/frame/BusClients.h"
#include "services/frame/BusLoop.h"
#include "services/frame/CallerJobs.h"
#include "services/frame/testkit/PrivateBus.h"

namespace svcframe {
namespace {

using Clock = std::chrono::steady_clock;

class BusLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Running());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
    connection_ = sdbus::createSystemBusConnection();
  }
  testing::PrivateBus bus_;
  std::unique_ptr<sdbus::IConnection> connection_;
};

TEST_F(BusLoopTest, PostedTasksRunOnTheLoopInOrderUntilQuit) {
  BusLoop loop(*connection_);
  std::vector<int> order;
  std::thread::id loopThread;
  for (int i = 0; i < 3; ++i) loop.Post([&order, i] { order.push_back(i); });
  loop.Post([&] {
    loopThread = std::this_thread::get_id();
    loop.Quit();
  });
  loop.Post([&order] { order.push_back(99); });  // after Quit: dropped
  auto run = std::async(std::launch::async, [&] { return std::make_pair(loop.Run(), std::this_thread::get_id()); });
  ASSERT_EQ(run.wait_for(hwtest::kWaitLimit), std::future_status::ready);
  const auto [exit, thread] = run.get();
  EXPECT_EQ(exit, BusLoop::Exit::kQuit);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(loopThread, thread);
}

TEST_F(BusLoopTest, TheIdleExitWaitsForTheWorkAndThenTheDelay) {
  BusLoop loop(*connection_);
  std::atomic<bool> busy{true};
  loop.SetIdleExit([&busy] { return !busy.load(); }, std::chrono::milliseconds(500));
  auto run = std::async(std::launch::async, [&] { return loop.Run(); });
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(1200)), std::future_status::timeout);
  const Clock::time_point idle = Clock::now();
  busy = false;
  ASSERT_EQ(run.wait_for(hwtest::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(run.get(), BusLoop::Exit::kIdle);
  EXPECT_GE(Clock::now() - idle, std::chrono::milliseconds(500));
}

TEST_F(BusLoopTest, ClientsAreForgottenWhenTheyLeaveTheBus) {
  BusLoop loop(*connection_);
  BusClients clients(*connection_);
  std::vector<std::string> gone;
  clients.OnGone([&gone](const std::string& name) { gone.push_back(name); });
  auto other = sdbus::createSystemBusConnection();
  const std::string name = other->getUniqueName();
  std::promise<void> added;
  loop.Post([&] {
    clients.Add(name);
    clients.Add(":1.99999");  // never on the bus: gone at once
    added.set_value();
  });
  auto run = std::async(std::launch::async, [&] { return loop.Run(); });
  std::future<void> addedOnLoop = added.get_future();
  hwtest::WaitOrAbort(addedOnLoop, "the loop to add the clients");
  other.reset();
  for (int i = 0; i < 500; ++i) {
    std::promise<bool> empty;
    std::future<bool> answer = empty.get_future();
    loop.Post([&] { empty.set_value(clients.Empty()); });
    hwtest::WaitOrAbort(answer, "the loop to tell whether a client is left");
    if (answer.get()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  loop.Quit();
  hwtest::WaitOrAbort(run, "the loop to end once asked");
  EXPECT_EQ(gone, (std::vector<std::string>{":1.99999", name}));
}

// Callers' jobs run beside the loop, one per user and a bounded number in all; each
// answer runs on the loop, and a stopped set refuses new jobs and waits for those running.
TEST_F(BusLoopTest, CallersJobsAreBoundedPerUserAndInAllAndAnswerOnTheLoop) {
  BusLoop loop(*connection_);
  CallerJobs jobs(loop, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread::id> answeredOn;
  std::thread::id loopThread;
  loop.Post([&] { loopThread = std::this_thread::get_id(); });
  const auto job = [&] {
    return [&, released] {
      released.wait();
      return std::function<void()>([&] {
        answeredOn.push_back(std::this_thread::get_id());
        if (answeredOn.size() == 3) loop.Quit();
      });
    };
  };
  EXPECT_EQ(jobs.Run(1000, job()), CallerJobs::Start::kStarted);
  EXPECT_EQ(jobs.Run(1000, job()), CallerJobs::Start::kCallerBusy);
  EXPECT_EQ(jobs.Run(1001, job()), CallerJobs::Start::kStarted);
  EXPECT_EQ(jobs.Run(1002, job()), CallerJobs::Start::kFull);
  EXPECT_TRUE(jobs.Busy());
  auto run = std::async(std::launch::async, [&] { return loop.Run(); });
  release.set_value();
  // A user is free again once its job ended.
  const Clock::time_point until = Clock::now() + hwtest::kWaitLimit;
  CallerJobs::Start third = CallerJobs::Start::kCallerBusy;
  while (third != CallerJobs::Start::kStarted && Clock::now() < until) {
    third = jobs.Run(1000, job());
    if (third != CallerJobs::Start::kStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(third, CallerJobs::Start::kStarted);
  ASSERT_EQ(run.wait_for(hwtest::kWaitLimit), std::future_status::ready);
  jobs.Stop();
  EXPECT_FALSE(jobs.Busy());
  EXPECT_EQ(jobs.Run(1003, job()), CallerJobs::Start::kStopping);
  EXPECT_EQ(answeredOn, std::vector<std::thread::id>(3, loopThread));
}

// A thread inherits its starter's mask: one started after the block never takes a stop
// signal's default (which would end the whole service before it stops in order).
TEST(StopSignalsTest, AThreadStartedAfterTheBlockHasThemBlocked) {
  // On a thread of its own, so the test process's mask stays as it was.
  std::thread main([] {
    BusLoop::BlockStopSignals();
    sigset_t seen;
    sigemptyset(&seen);
    std::thread later([&seen] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); });
    later.join();
    EXPECT_EQ(sigismember(&seen, SIGTERM), 1);
    EXPECT_EQ(sigismember(&seen, SIGINT), 1);
  });
  main.join();
}

}  // namespace
}  // namespace svcframe
