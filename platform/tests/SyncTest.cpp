/*
 * Exercises semaphores and their handles, first on one thread and then across several. The
 * single-threaded tests count units by polling with a zero timeout, and check that a refused call
 * sets the right error and changes nothing. The threaded ones show that a release wakes blocked
 * waiters, that closing a handle ends a wait on it, and that a semaphore of one unit works as a
 * lock. Blocking cannot be seen directly, so a wait that has not ended after a short time counts
 * as blocked.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/testkit/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = hwtest::kWaitLimit;  // only reached when something hangs
// A thread that starts late also looks blocked, so a slow machine cannot make these checks fail;
// it only makes them prove less.
constexpr auto kStillBlocked = 50ms;

// Closes the semaphore at the end of a test.
struct Semaphore {
  Semaphore(LONG initial, LONG maximum) : handle(platform::CreateSemaphore(initial, maximum)) {}
  // The check lets a test whose semaphore could not be created leave without closing a null
  // handle.
  ~Semaphore() {
    if (handle) platform::CloseHandle(handle);
  }
  HANDLE handle;
};

// Covers a negative start, a start above the maximum and a maximum below one.
TEST(SyncTest, CreateSemaphoreRefusesBadCounts) {
  const struct {
    LONG initial;
    LONG maximum;
  } cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -1}, {1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    // Reset so that the error checked below cannot be left over from the case before.
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::CreateSemaphore(c.initial, c.maximum), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(SyncTest, WaitTakesUnitsAndTimesOut) {
  Semaphore sem(2, 3);
  ASSERT_NE(sem.handle, nullptr);
  // Even the unlimited wait returns at once while a unit is free. It and the next wait use up the
  // two units, so the third finds none although the maximum is 3.
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 0), WAIT_TIMEOUT);
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 20), WAIT_TIMEOUT);
}

TEST(SyncTest, ReleaseChecksCountAndMaximum) {
  Semaphore sem(1, 2);
  LONG previous = -1;
  for (LONG bad : {0, -1}) {
    EXPECT_FALSE(platform::ReleaseSemaphore(sem.handle, bad, &previous));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(platform::ReleaseSemaphore(sem.handle, 2, &previous));  // 1 + 2 > 2
  EXPECT_EQ(platform::GetLastError(), ERROR_TOO_MANY_POSTS);
  // Added to the unit already there, this would leave the range of a 32-bit LONG, and a check on a
  // wrapped, negative sum would let it through.
  EXPECT_FALSE(platform::ReleaseSemaphore(sem.handle, 0x7FFFFFFF, nullptr));  // no overflow
  EXPECT_EQ(platform::GetLastError(), ERROR_TOO_MANY_POSTS);

  ASSERT_TRUE(platform::ReleaseSemaphore(sem.handle, 1, &previous));
  EXPECT_EQ(previous, 1);  // the failed releases added nothing
  EXPECT_FALSE(platform::ReleaseSemaphore(sem.handle, 1, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_TOO_MANY_POSTS);
  // Two waits succeed and a third does not, so exactly the maximum of two units is there after all
  // the refused releases.
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 0), WAIT_TIMEOUT);
}

TEST(SyncTest, ClosedOrMadeUpHandlesFail) {
  HANDLE closed = platform::CreateSemaphore(1, 1);
  ASSERT_TRUE(platform::CloseHandle(closed));
  Semaphore newer(1, 1);  // a stale value never reaches a newer object
  EXPECT_NE(newer.handle, closed);

  int local = 0;
  // Four kinds of bad value: once valid, null, the address of something that is no semaphore, and
  // -1.
  const HANDLE bad[] = {closed, nullptr, reinterpret_cast<HANDLE>(&local),
                        reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1))};
  for (HANDLE handle : bad) {
    SCOPED_TRACE(handle);
    platform::SetLastError(ERROR_SUCCESS);
    // Waiting without limit shows that the handle is checked before the wait; a bad one that was
    // waited on would hang here.
    EXPECT_EQ(platform::WaitForSingleObject(handle, INFINITE), WAIT_FAILED);
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(platform::ReleaseSemaphore(handle, 1, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(platform::CloseHandle(handle));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The newer semaphore still has its unit, so no wait through the stale handle took it.
  EXPECT_EQ(platform::WaitForSingleObject(newer.handle, 0), WAIT_OBJECT_0);
}

TEST(SyncTest, ReleaseWakesBlockedWaiters) {
  // Runs once without a limit and once with one far longer than the test needs. DWORD{} gives both
  // list elements one type, which the loop over a braced list requires.
  for (DWORD timeout : {INFINITE, DWORD{60000}}) {
    SCOPED_TRACE(timeout);
    Semaphore sem(0, 3);
    // Declared after the semaphore and so destroyed before it: the destructor of a std::async
    // future waits for its thread, which keeps the handle open while a waiter may still use it.
    std::vector<std::future<DWORD>> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(std::async(std::launch::async,
                                   [&] { return platform::WaitForSingleObject(sem.handle, timeout); }));
    }
    EXPECT_EQ(waiters[0].wait_for(kStillBlocked), std::future_status::timeout);
    ASSERT_TRUE(platform::ReleaseSemaphore(sem.handle, 3, nullptr));  // one release, three units
    for (auto& waiter : waiters) {
      ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
      EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    }
    // The three waiters took one unit each and left none over.
    EXPECT_EQ(platform::WaitForSingleObject(sem.handle, 0), WAIT_TIMEOUT);
  }
}

TEST(SyncTest, CloseDuringAWaitFailsTheWait) {
  HANDLE handle = platform::CreateSemaphore(0, 1);
  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    // Set before the wait begins, so it only proves that the thread runs. The short blocked check
    // after it gives the thread time to get into the wait before the handle is closed.
    started = true;
    const DWORD rc = platform::WaitForSingleObject(handle, INFINITE);
    // Read on the waiting thread, because the last error belongs to the thread whose call failed.
    return std::make_pair(rc, platform::GetLastError());
  });
  EXPECT_TRUE(hwtest::WaitUntil([&] { return started.load(); })) << "the waiter to start";
  EXPECT_EQ(waiter.wait_for(kStillBlocked), std::future_status::timeout);
  ASSERT_TRUE(platform::CloseHandle(handle));
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  const auto [rc, error] = waiter.get();
  EXPECT_EQ(rc, WAIT_FAILED);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
}

TEST(SyncTest, BinarySemaphoreExcludesUnderContention) {
  Semaphore sem(1, 1);
  long shared = 0;  // guarded by the semaphore alone
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        if (platform::WaitForSingleObject(sem.handle, INFINITE) != WAIT_OBJECT_0) {
          ++failures;
          // Without the unit the thread may neither touch the counter nor release. The skipped
          // turn also leaves the total short.
          continue;
        }
        ++shared;
        if (!platform::ReleaseSemaphore(sem.handle, 1, nullptr)) ++failures;
      }
    });
  }
  // After the joins no thread is left, so shared can be read without the semaphore. Four threads
  // of 10000 turns make 40000; an update lost to overlapping turns would make it less.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared, 40000);
}

}  // namespace
