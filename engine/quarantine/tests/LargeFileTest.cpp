// A file larger than 4 GiB goes into quarantine and comes back in pieces: memory stays
// bounded by a few MiB, holes stay holes, the bytes come back identical, and a piece
// buffer that cannot be had fails the quarantine with the original in place. A file whose
// copy would not fit in the free space is not begun, nor, for a caller other than root, one
// longer than a caller may have quarantined however sparse it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/common/Limits.h"
#include "engine/quarantine/tests/QuarantineTestMachine.h"
#include "platform/caller_access.h"
#include "platform/errors.h"

namespace {

constexpr const char* kBig = "C:\\data\\disk.img";
constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 12345;
// A few written places in a file that is otherwise one hole.
const std::vector<std::pair<std::uint64_t, std::string>> kMarkers = {
    {0, "start of the image"}, {(std::uint64_t{2} << 30) + 7, "in the middle"}, {kSize - 9, "the end!!"}};

// Kilobytes of the process's peak resident set (VmHWM) or current one (VmRSS).
long StatusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

class LargeFileTest : public QuarantineTestMachine {
 protected:
  void MakeImage() const {
    MakeSparseFile(kBig, kSize);
    const int fd = ::open(HostPath(kBig).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const auto& [offset, text] : kMarkers) {
      ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
  }
  // Every data region of the file holds zeros but for the markers; the rest is holes.
  void ExpectImage() const {
    const int fd = ::open(HostPath(kBig).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
    EXPECT_LT(st.st_blocks * 512, 64 << 20);  // it stayed sparse
    std::vector<char> bytes;
    for (off_t data = ::lseek(fd, 0, SEEK_DATA); data >= 0; data = ::lseek(fd, data, SEEK_DATA)) {
      const off_t hole = ::lseek(fd, data, SEEK_HOLE);
      ASSERT_GT(hole, data);
      bytes.resize(static_cast<std::size_t>(hole - data));
      ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
      std::vector<char> expected(bytes.size(), '\0');
      for (const auto& [offset, text] : kMarkers) {
        for (std::size_t i = 0; i < text.size(); ++i) {
          const std::uint64_t at = offset + i;
          if (at >= static_cast<std::uint64_t>(data) && at < static_cast<std::uint64_t>(hole)) {
            expected[at - static_cast<std::uint64_t>(data)] = text[i];
          }
        }
      }
      EXPECT_TRUE(bytes == expected) << "data at " << data;
      data = hole;
    }
    for (const auto& [offset, text] : kMarkers) {
      std::string read(text.size(), '\0');
      ASSERT_EQ(::pread(fd, read.data(), read.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(read.size()));
      EXPECT_EQ(read, text);
    }
    ::close(fd);
  }
};

TEST_F(LargeFileTest, QuarantinedAndRestoredByteIdenticalInBoundedMemory) {
  MakeImage();
  // The peak is measured from here: clear_refs 5 resets it to the current set.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKilobytes("VmRSS:");
  ASSERT_EQ(Fix().MoveFileToQuarantine(kBig, {.kind = 4, .encrypt = false}), quarantine::kQuarantineDone);
  EXPECT_FALSE(HostFileExists(kBig));
  ASSERT_TRUE(RestoreOrDelete(true, RecordPath()));
  const long peak = StatusKilobytes("VmHWM:");
  ASSERT_GT(before, 0);
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "peak " << peak << " KiB, " << before << " KiB before";
  ExpectImage();
  EXPECT_TRUE(QuarantineNames().empty());
}

TEST_F(LargeFileTest, APieceBufferThatCannotBeHadFailsTheQuarantineAndTheOriginalStays) {
  MakeImage();
  InjectFault("HeapAlloc", "", ERROR_NOT_ENOUGH_MEMORY);
  for (const bool encrypt : {true, false}) {
    EXPECT_EQ(Fix().MoveFileToQuarantine(kBig, {.kind = 4, .encrypt = encrypt}), quarantine::kQuarantineLeftAlone);
    EXPECT_TRUE(QuarantineNames().empty());
  }
  struct stat st {};
  ASSERT_EQ(::stat(HostPath(kBig).c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
}

// A few kilobytes on disk that read as more than the volume holds. The process may write
// no large file meanwhile, so a copy begun anyway fails at once rather than fill the disk.
TEST_F(LargeFileTest, AFileWhoseCopyWouldNotFitIsLeftWhereItIs) {
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(HostPath(kQuarantine).c_str(), &volume), 0);
  const std::uint64_t size = std::uint64_t{volume.f_bavail} * volume.f_frsize + (std::uint64_t{1} << 30);
  const char* huge = "C:\\data\\sparse.img";
  MakeSparseFile(huge, size);
  const int fd = ::open(HostPath(huge).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
  ::close(fd);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{64 << 20, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  const int result = Fix().MoveFileToQuarantine(huge, {.kind = 4});
  const DWORD error = platform::GetLastError();
  std::signal(SIGXFSZ, previous);
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(result, quarantine::kQuarantineLeftAlone);
  EXPECT_EQ(error, ERROR_DISK_FULL);
  EXPECT_TRUE(QuarantineNames().empty());
  struct stat st {};
  ASSERT_EQ(::stat(HostPath(huge).c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  std::ifstream in(HostPath(huge), std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "head");
}

// A few kilobytes on disk that read as more than a caller may have quarantined: the
// caller's request is refused before a byte is copied (the process may write no large
// file meanwhile), root's of the same file goes on.
TEST_F(LargeFileTest, ACallersFileLongerThanItsBoundIsLeftWhereItIs) {
  const char* file = "C:\\data\\sparse.img";
  const std::uint64_t size = kMaxCallerQuarantineBytes + 1;
  MakeSparseFile(file, size);
  const int fd = ::open(HostPath(file).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
  ::close(fd);
  // The caller may remove the file: only its length stands in the way.
  ASSERT_EQ(::chmod(HostPath("C:\\data").c_str(), 0777), 0);
  const std::uint32_t uid = ::geteuid() == 0 ? 4242u : static_cast<std::uint32_t>(::geteuid());
  const platform::CallerIdentity caller{uid, uid, {}};

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{64 << 20, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  int result = 0;
  DWORD error = ERROR_SUCCESS;
  {
    platform::ActingForCaller acting(caller);
    result = Fix().MoveFileToQuarantine(file, {.kind = 4, .encrypt = true});
    error = platform::GetLastError();
  }
  std::signal(SIGXFSZ, previous);
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(result, quarantine::kQuarantineLeftAlone);
  EXPECT_EQ(error, ERROR_DISK_FULL);
  EXPECT_TRUE(QuarantineNames().empty());
  struct stat st {};
  ASSERT_EQ(::stat(HostPath(file).c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);

  EXPECT_EQ(Fix().MoveFileToQuarantine(file, {.kind = 4, .encrypt = false}), quarantine::kQuarantineDone);
  EXPECT_FALSE(HostFileExists(file));
}

}  // namespace
