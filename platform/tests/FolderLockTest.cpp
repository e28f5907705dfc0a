/*
 * Checks which paths a folder lock refuses and that a held lock keeps a second taker waiting until
 * its handle is closed.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class FolderLockTest : public MachineFixture {};

TEST_F(FolderLockTest, OnlyAFolderItselfIsLocked) {
  WriteHostFile("C:\\stat\\file", "x");
  MakeJunction("C:\\link", "C:\\stat");
  for (const char* path : {"C:\\missing", "C:\\stat\\file", "C:\\link"}) {
    SCOPED_TRACE(path);
    // Cleared on each pass, so the code checked below comes from this call and not from the
    // previous path.
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::LockFolder(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  }
}

// A second taker, here on a thread of its own open of the folder, waits for the first.
TEST_F(FolderLockTest, ASecondTakerWaitsUntilTheFirstCloses) {
  MakeHostFolder("C:\\stat");
  const HANDLE first = platform::LockFolder("C:\\stat");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // The other spelling, STAT, must meet the same lock. The future's destructor joins this thread,
  // so the first handle has to be closed before the test can end.
  std::future<HANDLE> second = std::async(std::launch::async, [] { return platform::LockFolder("C:\\STAT"); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(platform::CloseHandle(first));
  ASSERT_EQ(second.wait_for(hwtest::kWaitLimit), std::future_status::ready);
  const HANDLE taken = second.get();
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::CloseHandle(taken));
  // The first close used the handle up, so a second one must fail.
  EXPECT_FALSE(platform::CloseHandle(taken));
}

}  // namespace
