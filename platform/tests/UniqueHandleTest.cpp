#include "platform/unique_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"
#include "platform/posix/unique_dir.h"
#include "platform/posix/unique_fd.h"
#include "platform/sync.h"

namespace {

HANDLE NewSemaphore() { return platform::CreateSemaphore(0, 1); }

// Whether the handle is still open: a second close of it fails.
bool StillOpen(HANDLE handle) { return platform::CloseHandle(handle) != FALSE; }

TEST(UniqueHandleTest, ClosesOnceWhateverWayItEnds) {
  HANDLE dropped = NewSemaphore();
  { const platform::UniqueHandle owner(dropped); }
  platform::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(StillOpen(dropped));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE kept = NewSemaphore();
  platform::UniqueHandle first(kept);
  platform::UniqueHandle second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), kept);
  HANDLE other = NewSemaphore();
  platform::UniqueHandle third(other);
  third = std::move(second);  // closes what third held
  EXPECT_FALSE(StillOpen(other));
  EXPECT_EQ(third.release(), kept);
  EXPECT_FALSE(third.valid());
  EXPECT_TRUE(StillOpen(kept));  // released, so never closed by the owner

  HANDLE replaced = NewSemaphore();
  platform::UniqueHandle slot(replaced);
  *slot.put() = NewSemaphore();
  EXPECT_FALSE(StillOpen(replaced));
  EXPECT_TRUE(slot.close());
  EXPECT_TRUE(slot.close());  // nothing open any more
}

TEST(UniqueHandleTest, FailedOpensAreNeverClosed) {
  for (HANDLE failed : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    platform::SetLastError(ERROR_FILE_NOT_FOUND);
    { const platform::UniqueHandle owner(failed); }
    // A close of the failed value would have overwritten the caller's error.
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  platform::UniqueFind find(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(find.valid());
  EXPECT_TRUE(find.close());
}

TEST(UniqueHandleTest, DescriptorsCloseOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  { const platform::UniqueFd reader(ends[0]); }
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
  platform::UniqueFd writer(ends[1]);
  platform::UniqueFd moved(std::move(writer));
  EXPECT_EQ(writer.get(), -1);
  EXPECT_TRUE(moved.close());
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
}

// A listing owns its folder's descriptor from the moment it is made; a descriptor that
// cannot be listed is closed at once, with the listing's error left in errno.
TEST(UniqueHandleTest, ListingsOwnTheirDescriptor) {
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    const platform::UniqueDir listing = platform::ListingOf(platform::UniqueFd(folder));
    ASSERT_TRUE(listing);
    EXPECT_EQ(::dirfd(listing.get()), folder);
    EXPECT_NE(::fcntl(folder, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(folder, F_GETFD), -1);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const platform::UniqueFd writer(ends[1]);
  errno = 0;
  EXPECT_FALSE(platform::ListingOf(platform::UniqueFd(ends[0])));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
}

}  // namespace
