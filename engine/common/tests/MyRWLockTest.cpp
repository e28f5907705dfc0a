#include "engine/common/MyRWLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/sync.h"
#include "platform/testkit/WaitUntil.h"
#include "platform/text.h"

namespace {

using namespace std::chrono_literals;

// Long enough for any healthy thread to get through; only reached when something hangs.
constexpr auto kBound = hwtest::kWaitLimit;
// How long a blocked thread is watched to show it is still blocked.
constexpr auto kStillBlocked = 50ms;

// Reaches into the lock to break its semaphores and to look at its state.
class TestableRWLock : public MyRWLock {
 public:
  // Waits on the data lock fail from now on (its handle is closed, the value kept).
  void BreakDataLock() { platform::CloseHandle(dataLock_.get()); }
  void RenewDataLock() {
    dataLock_.release();  // closed already by BreakDataLock
    dataLock_.reset(platform::CreateSemaphore(1, 1));
  }
  // As if creating the semaphores had failed.
  void Uncreate() {
    countGuard_.reset();
    dataLock_.reset();
  }
  int Readers() const { return readerCount_; }
  bool DataLockFree() {
    if (platform::WaitForSingleObject(dataLock_.get(), 0) != WAIT_OBJECT_0) return false;
    return platform::ReleaseSemaphore(dataLock_.get(), 1, nullptr) != FALSE;
  }
};

// Collects the error lines the lock logs through the host's logger.
class MyRWLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineLog();
    Lines().clear();
    CommonTrace::GetInstance().SetLoggerCallback(&Collect, "test");
  }
  void TearDown() override { ResetEngineLog(); }

  static std::vector<std::string> ErrorLines() {
    std::lock_guard lock(LinesMutex());
    return Lines();
  }

 private:
  static BOOL Collect(const WCHAR*, int level, const WCHAR* text) {
    if (level == 1) {
      std::lock_guard lock(LinesMutex());
      Lines().push_back(platform::Utf16ToUtf8(text));
    }
    return TRUE;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& LinesMutex() {
    static std::mutex mutex;
    return mutex;
  }
};

TEST_F(MyRWLockTest, WriterWaitsUntilBothReadersHaveLeft) {
  MyRWLock lock;
  int count = -1;
  ASSERT_EQ(lock.LockReader(&count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(lock.LockReader(&count), 0);  // same thread: it would hang if it waited
  EXPECT_EQ(count, 2);

  auto writer = std::async(std::launch::async, [&] { return lock.LockWriter(); });
  EXPECT_EQ(writer.wait_for(kStillBlocked), std::future_status::timeout);

  ASSERT_EQ(lock.UnlockReader(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(writer.wait_for(kStillBlocked), std::future_status::timeout);

  ASSERT_EQ(lock.UnlockReader(&count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(writer.get(), 0);
  EXPECT_EQ(lock.UnlockWriter(), 0);
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(MyRWLockTest, ReadersOnOtherThreadsEnterWhileAReaderIsInside) {
  MyRWLock lock;
  int count = -1;
  ASSERT_EQ(lock.LockReader(&count), 0);

  std::vector<std::future<int>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::async(std::launch::async, [&] {
      int entered = -1;
      return lock.LockReader(&entered) == 0 ? entered : -1;
    }));
  }
  std::vector<int> counts;
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
    counts.push_back(reader.get());
  }
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<int>{2, 3, 4}));

  // Any thread may let a reader out; the last one out frees the data lock.
  for (int expected : {3, 2, 1, 0}) {
    ASSERT_EQ(lock.UnlockReader(&count), 0);
    EXPECT_EQ(count, expected);
  }
  ASSERT_EQ(lock.LockWriter(), 0);
  EXPECT_EQ(lock.UnlockWriter(), 0);
}

TEST_F(MyRWLockTest, WriterKeepsReadersAndWritersOut) {
  const std::vector<std::pair<const char*, std::function<int(MyRWLock&)>>> entries = {
      {"reader",
       [](MyRWLock& lock) {
         int count = 0;
         return lock.LockReader(&count) == 0 ? count : -1;
       }},
      {"writer", [](MyRWLock& lock) { return lock.LockWriter(); }},
  };
  for (const auto& [name, enter] : entries) {
    SCOPED_TRACE(name);
    MyRWLock lock;
    ASSERT_EQ(lock.LockWriter(), 0);
    auto other = std::async(std::launch::async, [&, enter = enter] { return enter(lock); });
    EXPECT_EQ(other.wait_for(kStillBlocked), std::future_status::timeout);
    ASSERT_EQ(lock.UnlockWriter(), 0);
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    EXPECT_GE(other.get(), 0);  // the reader enters as the first, count 1
  }
}

TEST_F(MyRWLockTest, WriterIsAloneUnderContention) {
  MyRWLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  std::atomic<int> failures{0};

  auto reader = [&] {
    for (int i = 0; i < 2000; ++i) {
      int count = 0;
      if (lock.LockReader(&count) != 0) {
        ++failures;
        continue;
      }
      ++readersInside;
      if (writersInside.load() != 0) ++violations;
      --readersInside;
      if (lock.UnlockReader(&count) != 0) ++failures;
    }
  };
  auto writer = [&] {
    for (int i = 0; i < 500; ++i) {
      if (lock.LockWriter() != 0) {
        ++failures;
        continue;
      }
      if (++writersInside != 1 || readersInside.load() != 0) ++violations;
      --writersInside;
      if (lock.UnlockWriter() != 0) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(reader);
  for (int i = 0; i < 2; ++i) threads.emplace_back(writer);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(MyRWLockTest, FailedLockReaderUndoesTheCount) {
  TestableRWLock lock;
  lock.BreakDataLock();
  int count = -1;
  EXPECT_EQ(lock.LockReader(&count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lock.Readers(), 0);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "MyRWLock::MyWaitForSingleObject: WaitForSingleObject failed. errorCode<6>",
                              "MyRWLock::LockWriter: MyWaitForSingleObject failed on a writer",
                              "MyRWLock::LockReader: Failed to lock writer",
                          }));
  // Had the count stayed at 1, this reader would skip the data lock and get in.
  EXPECT_EQ(lock.LockReader(&count), -1);
  EXPECT_EQ(lock.Readers(), 0);

  // The count guard was given back after each failure, and the next reader is first again.
  lock.RenewDataLock();
  ASSERT_EQ(lock.LockReader(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(lock.DataLockFree());
  ASSERT_EQ(lock.UnlockReader(&count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(lock.DataLockFree());
}

TEST_F(MyRWLockTest, EveryOperationFailsWithoutSemaphores) {
  TestableRWLock lock;
  lock.Uncreate();
  int count = -1;
  EXPECT_EQ(lock.LockReader(&count), -1);
  EXPECT_EQ(lock.UnlockReader(&count), -1);
  EXPECT_EQ(lock.LockWriter(), -1);
  EXPECT_EQ(lock.UnlockWriter(), -1);
  EXPECT_EQ(lock.Readers(), 0);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "MyRWLock::LockReader: The lock's semaphores were not created",
                              "MyRWLock::UnlockReader: The lock's semaphores were not created",
                              "MyRWLock::LockWriter: The lock's semaphores were not created",
                              "MyRWLock::UnlockWriter: The lock's semaphores were not created",
                          }));

  EXPECT_EQ(lock.MyWaitForSingleObject(nullptr), -1);
  EXPECT_EQ(ErrorLines().back(), "MyRWLock::MyWaitForSingleObject: WaitForSingleObject failed. errorCode<6>");
}

TEST_F(MyRWLockTest, UnmatchedUnlocksFailAndLeaveTheLockSound) {
  TestableRWLock lock;
  int count = -1;
  EXPECT_EQ(lock.UnlockWriter(), -1);  // the data lock is free: one more unit is too many
  EXPECT_EQ(lock.UnlockReader(&count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(lock.DataLockFree());
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "MyRWLock::UnlockWriter: Failed to release reader semaphore, errorCode<298>",
                              "MyRWLock::UnlockReader: No reader is inside",
                          }));

  // Still a working lock: the next reader is the first and takes the data lock.
  ASSERT_EQ(lock.LockReader(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(lock.DataLockFree());
  EXPECT_EQ(lock.UnlockReader(&count), 0);
}

}  // namespace
