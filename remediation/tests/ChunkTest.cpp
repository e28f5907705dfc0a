// Inserting and cutting bytes: the right bytes move, and a failure loses nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/faults.h"
#include "remediation/tests/RemTestKit.h"

namespace {

std::string Bytes100() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>(i);
  return s;
}

class ChunkTest : public RemFixture {
 protected:
  std::size_t FilesIn(const std::string& folder) const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(HostPath(folder))) ++n;
    return n;
  }
};

TEST_F(ChunkTest, RemoveCutsTheRangeTheOriginGives) {
  const std::string original = Bytes100();
  struct Case {
    const char* what;
    std::int64_t offset;
    std::uint64_t length;
    std::uint32_t origin;
    std::size_t cutFrom;
    std::size_t cutCount;
  } cases[] = {
      {"from the start", 10, 5, REM_FROM_BEGIN, 10, 5},
      {"from the current position (the start)", 10, 5, REM_FROM_CURRENT, 10, 5},
      {"from the end, backwards", -10, 5, REM_FROM_END, 90, 5},
      {"running past the end", 95, 50, REM_FROM_BEGIN, 95, 5},
      {"starting past the end", 200, 5, REM_FROM_BEGIN, 100, 0},
  };
  for (const Case& c : cases) {
    WriteHostFile("C:\\d\\f.bin", original);
    std::uint64_t removed = 99;
    RemFileRemoveChunkParams b{W("C:\\d\\f.bin"), static_cast<std::uint64_t>(c.offset), c.length, c.origin, &removed};
    ASSERT_EQ(RemFileRemoveChunk(&b), REM_OK) << c.what;
    std::string expected = original;
    expected.erase(c.cutFrom, c.cutCount);
    EXPECT_EQ(ReadHostFile("C:\\d\\f.bin"), expected) << c.what;
    EXPECT_EQ(removed, c.cutCount) << c.what;
    EXPECT_EQ(FilesIn("C:\\d"), 1u) << c.what << ": no temporary file left";
  }
  WriteHostFile("C:\\d\\f.bin", original);
  RemFileRemoveChunkParams before{W("C:\\d\\f.bin"), static_cast<std::uint64_t>(-101), 5, REM_FROM_END, nullptr};
  EXPECT_EQ(RemFileRemoveChunk(&before), REM_FAILED);
  RemFileRemoveChunkParams badOrigin{W("C:\\d\\f.bin"), 0, 5, 3, nullptr};
  EXPECT_EQ(RemFileRemoveChunk(&badOrigin), REM_INVALID_ARGUMENT);
  RemFileRemoveChunkParams noLength{W("C:\\d\\f.bin"), 0, 0, 0, nullptr};
  EXPECT_EQ(RemFileRemoveChunk(&noLength), REM_INVALID_ARGUMENT);
  EXPECT_EQ(ReadHostFile("C:\\d\\f.bin"), original);
}

TEST_F(ChunkTest, InsertPutsTheChunkAtItsOffset) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    const char* expected;
  } cases[] = {
      {"at the start", 0, "XYabcdef"},
      {"in the middle", 3, "abcXYdef"},
      {"at the end", 6, "abcdefXY"},
      {"past the end: appended", 1000, "abcdefXY"},
  };
  for (const Case& c : cases) {
    WriteHostFile("C:\\d\\f.txt", "abcdef");
    std::uint64_t written = 0;
    RemFileInsertChunkParams b{W("C:\\d\\f.txt"), c.offset, "XY", 2, &written};
    ASSERT_EQ(RemFileInsertChunk(&b), REM_OK) << c.what;
    EXPECT_EQ(ReadHostFile("C:\\d\\f.txt"), c.expected) << c.what;
    EXPECT_EQ(written, 2u);
  }
  // A missing file in a missing folder is made, as an open-always open does.
  RemFileInsertChunkParams fresh{W("C:\\new\\g.txt"), 5, "XY", 2, nullptr};
  ASSERT_EQ(RemFileInsertChunk(&fresh), REM_OK);
  EXPECT_EQ(ReadHostFile("C:\\new\\g.txt"), "XY");
}

TEST_F(ChunkTest, TheRewrittenFileKeepsModeAttributesAndStreams) {
  WriteHostFile("C:\\d\\f.txt", "abcdef");
  ASSERT_EQ(::chmod(HostPath("C:\\d\\f.txt").c_str(), 0640), 0);
  ASSERT_TRUE(platform::SetFileAttributes("C:\\d\\f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  AddStream("C:\\d\\f.txt", "kept", "stream bytes");
  RemFileRemoveChunkParams b{W("C:\\d\\f.txt"), 0, 3, REM_FROM_BEGIN, nullptr};
  ASSERT_EQ(RemFileRemoveChunk(&b), REM_OK);
  EXPECT_EQ(ReadHostFile("C:\\d\\f.txt"), "def");
  struct stat st {};
  ASSERT_EQ(::stat(HostPath("C:\\d\\f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(platform::GetFileAttributes("C:\\d\\f.txt") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  std::uint32_t size = 64;
  std::uint32_t count = 0;
  RemWChar buffer[64];
  RemFileGetADSInfoParams ads{W("C:\\d\\f.txt"), buffer, &size, &count};
  ASSERT_EQ(RemFileGetADSInfo(&ads), REM_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(ChunkTest, AFailureAnswers36AndLosesNothing) {
  const std::string original = Bytes100();
  struct Case {
    const char* operation;
    DWORD error;
  } cases[] = {
      {"WriteFile", ERROR_DISK_FULL},
      {"ReadFile", ERROR_ACCESS_DENIED},
      {"MoveFileEx", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    WriteHostFile("C:\\d\\f.bin", original);
    InjectFault(c.operation, "", c.error);
    RemFileRemoveChunkParams cut{W("C:\\d\\f.bin"), 10, 5, REM_FROM_BEGIN, nullptr};
    EXPECT_EQ(RemFileRemoveChunk(&cut), REM_FAILED) << c.operation;
    RemFileInsertChunkParams insert{W("C:\\d\\f.bin"), 10, "XY", 2, nullptr};
    EXPECT_EQ(RemFileInsertChunk(&insert), REM_FAILED) << c.operation;
    platform::ClearFaults();
    EXPECT_EQ(ReadHostFile("C:\\d\\f.bin"), original) << c.operation;
    EXPECT_EQ(FilesIn("C:\\d"), 1u) << c.operation << ": no temporary file left";
  }
  // A read-only or locked file is not replaced.
  ASSERT_TRUE(platform::SetFileAttributes("C:\\d\\f.bin", FILE_ATTRIBUTE_READONLY));
  RemFileRemoveChunkParams readOnly{W("C:\\d\\f.bin"), 10, 5, REM_FROM_BEGIN, nullptr};
  EXPECT_EQ(RemFileRemoveChunk(&readOnly), REM_FAILED);
  ASSERT_TRUE(platform::SetFileAttributes("C:\\d\\f.bin", FILE_ATTRIBUTE_NORMAL));
  SetLocked("C:\\d\\f.bin");
  EXPECT_EQ(RemFileRemoveChunk(&readOnly), REM_FAILED);
  EXPECT_EQ(ReadHostFile("C:\\d\\f.bin"), original);
  EXPECT_EQ(FilesIn("C:\\d"), 1u);
}

}  // namespace
