// The frame's streams: memory and file streams agree where callers depend on them, and
// the faults that would lose or misplace data stay mended.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/faults.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/frame/File.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/frame/Rounding.h"

namespace {

// Runs the same few operations (seek, read, write, copy, print, truncate) against memory streams,
// file streams and the File layer, then checks the rounding helpers. Stream reads go through Read,
// which passes the count as a low half with a zero high half and folds the moved count back into
// one 64-bit number; the status is handed out only when a caller asks. Tests that need a file on
// disk use the fixture, which writes it before the stream opens; the others work purely in memory.
// Setup steps use ASSERT so that later checks never run on a stream that failed to open.
std::uint64_t Read(cAbstractStream& stream, char* out, std::uint32_t count, std::uint32_t* status = nullptr) {
  ArchCount moved{};
  const std::uint32_t stat = stream.read(out, count, 0, &moved);
  if (status != nullptr) *status = stat;
  return CountValue(moved);
}

class FrameStreams : public MachineFixture {
 protected:
  // Writes through the narrow path but returns the UTF-16 form the streams take. Callers keep the
  // returned string in a local, because they pass its c_str() on.
  std::u16string WritePath(const char* name, const std::string& content) {
    const std::string path = std::string("C:\\") + name;
    WriteHostFile(path, content);
    return platform::Utf8ToUtf16(path);
  }
};

TEST_F(FrameStreams, SeekFromTheEndLandsAlikeInMemoryAndFileStreams) {
  const std::string ten = "0123456789";
  const std::u16string path = WritePath("ten.bin", ten);
  // The offset is added to the length: -1 gives 10 - 1 = 9, and -10 reaches 0, the lowest position
  // that is still valid.
  struct Case {
    std::int64_t offset;
    std::int64_t position;
  } cases[] = {{0, 10}, {-1, 9}, {-10, 0}};
  for (const Case& c : cases) {
    // The memory stream works directly on the buffer it is given, so each case gets its own
    // writable copy. It is declared first so that it outlives the stream.
    std::string copy = ten;
    cMemoryStream memory(copy.data(), copy.size(), 0);
    cFileStream file(path.c_str());
    ASSERT_EQ(file.open(FIO_MODE_READ, 128), STAT_OK);
    EXPECT_EQ(memory.seek(c.offset, 2), STAT_OK);
    EXPECT_EQ(file.seek(c.offset, 2), STAT_OK);
    EXPECT_EQ(memory.tell(), c.position) << c.offset;
    EXPECT_EQ(file.tell(), c.position) << c.offset;
  }
}

TEST(MemoryStream, SeekFromTheEndThenWriteAppendsWithoutOverwriting) {
  cMemoryStream stream;
  ASSERT_EQ(stream.open(FIO_MODE_READ | FIO_MODE_WRITE, 0), STAT_OK);
  ArchCount moved{};
  ASSERT_EQ(stream.write("abc", 3, 0, &moved), STAT_OK);
  // With three bytes written the end is 3, so "d" must land at offset 3. An end taken one byte
  // early would overwrite "c", and one taken from the buffer's capacity would leave a gap.
  ASSERT_EQ(stream.seek(0, 2), STAT_OK);
  ASSERT_EQ(stream.write("d", 1, 0, &moved), STAT_OK);
  ASSERT_EQ(stream.seek(0, 0), STAT_OK);
  char out[8] = {};
  EXPECT_EQ(Read(stream, out, 8), 4u);
  EXPECT_STREQ(out, "abcd");
}

TEST(MemoryStream, SeekPastTheEndOfAGrowableStreamMakesThePositionTheLength) {
  cMemoryStream stream;
  ASSERT_EQ(stream.open(FIO_MODE_READ | FIO_MODE_WRITE, 0), STAT_OK);
  // Past the buffer by less than a step, and by more than one.
  for (std::int64_t target : {100, 5000}) {
    // Nothing is written here: the seek alone must extend the length, first to 100 and then to
    // 5000.
    ASSERT_EQ(stream.seek(target, 0), STAT_OK);
    EXPECT_EQ(stream.tell(), target);
    EXPECT_EQ(stream.length(), target);
  }
  // The gap reads as zeros.
  ASSERT_EQ(stream.seek(4990, 0), STAT_OK);
  char out[16];
  // Filling with 'x' proves that the zeros come from the stream. Only 5000 - 4990 = 10 of the 16
  // bytes asked for exist.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(Read(stream, out, 16), 10u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[9], 0);
}

TEST(MemoryStream, FixedStreamsRefuseToGrowAndKeepTheirPosition) {
  char data[10] = "abcdefghi";
  cMemoryStream stream(data, sizeof data, 0);
  // A refused seek still moves the position to the nearest bound: 20 stops at 10, the size of the
  // array with its terminator, and -1 then goes to 0.
  EXPECT_EQ(stream.seek(20, 0), STAT_CANNOT_GROW);
  EXPECT_EQ(stream.tell(), 10);
  EXPECT_EQ(stream.seek(-1, 0), STAT_FATAL_SEEK_BEFORE_START);
  EXPECT_EQ(stream.tell(), 0);
  EXPECT_EQ(stream.seek(0, 7), STAT_FATAL_BAD_PARAMETER);
  ArchCount moved{};
  // Writing over the caller's memory works; past its end it cannot grow.
  stream.seek(8, 0);
  // Two bytes remain after offset 8, yet the write of three reports 0 moved, not a partial 2.
  EXPECT_EQ(stream.write("XYZ", 3, 0, &moved), STAT_FATAL_NO_GROW_STEP);
  EXPECT_EQ(CountValue(moved), 0u);
  stream.close();
  EXPECT_EQ(stream.seek(0, 0), STAT_FATAL_STREAM_CLOSED);
  EXPECT_EQ(stream.tell(), -1);
}

// A source whose reads come up short: a copy from it must not report success.
class ShortSource : public cMemoryStream {
 public:
  ShortSource(void* data, std::uint64_t size) : cMemoryStream(data, size, 0) {}
  // Halves larger requests, so 8 becomes 4. Counts of 1 and 2 pass unchanged, since halving 1
  // would ask for nothing.
  std::uint32_t read(void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) override {
    return cMemoryStream::read(buffer, countLow > 2 ? countLow / 2 : countLow, countHigh, moved);
  }
};

TEST(MemoryStream, CopyFromStreamReportsBadStatesAndShortReads) {
  char data[8] = "1234567";
  cMemoryStream atEnd(data, sizeof data, 0);
  atEnd.seek(0, 2);
  cMemoryStream target;
  ArchCount moved{};
  // All ones in both halves asks for whatever the source has left, which is an error when it
  // stands at its end. An explicit count of 0 there gives the milder STAT_NO_DATA.
  EXPECT_EQ(target.copyFromStream(atEnd, 0xFFFFFFFFu, 0xFFFFFFFFu, &moved), STAT_FATAL_BAD_STATE);
  EXPECT_EQ(target.copyFromStream(atEnd, 0, 0, &moved), STAT_NO_DATA);
  EXPECT_EQ(target.copyFromStream(atEnd, 0x6400001, 0, &moved), STAT_FATAL_BAD_ARGUMENT);

  ShortSource shortSource(data, sizeof data);
  // The source delivers 4 of the 8 bytes; the copy fails but still reports how far it got.
  EXPECT_EQ(target.copyFromStream(shortSource, 8, 0, &moved), STAT_FATAL_DECODE);
  EXPECT_EQ(CountValue(moved), 4u);

  cMemoryStream whole(data, sizeof data, 0);
  cMemoryStream copy;
  EXPECT_EQ(copy.copyFromStream(whole, 0xFFFFFFFFu, 0xFFFFFFFFu, &moved), STAT_OK);
  EXPECT_EQ(CountValue(moved), 8u);
  EXPECT_TRUE(copy.equals(whole));
}

TEST(MemoryBuffer, ConstructionStatuses) {
  struct Case {
    std::uint64_t size, step, maximum;
    std::uint32_t status;
  } cases[] = {
      {10, 1024, kMemoryBufferMax, STAT_OK},
      {kMemoryBufferMax + 1, 1024, kMemoryBufferMax, STAT_FATAL_TOO_LARGE},
      {10, kMemoryBufferMax + 1, kMemoryBufferMax, STAT_FATAL_BAD_ARGUMENT},
  };
  // A constructor returns no status, so it is kept in the object and read through ctorStat. The
  // failing cases exceed the maximum by one, first in size and then in step.
  for (const Case& c : cases) EXPECT_EQ(cMemoryBuffer(c.size, nullptr, c.step, c.maximum).ctorStat(), c.status);
  char data[4] = "abc";
  EXPECT_EQ(cMemoryBuffer(data, 4, 9).ctorStat(), STAT_FATAL_BAD_PARAMETER);
  EXPECT_EQ(cMemoryBuffer(nullptr, 4, 0).ctorStat(), STAT_FATAL_BAD_ARGUMENT);
  EXPECT_EQ(cMemoryStream(0, 1024).ctorStat(), STAT_FATAL_ZERO_SIZE);
  // An object whose construction failed can still be called: it answers with a status or -1.
  cMemoryStream failed(0, 1024);
  EXPECT_EQ(failed.seek(0, 0), STAT_FATAL_NOT_CONSTRUCTED);
  EXPECT_EQ(failed.length(), -1);
}

TEST(MemoryStream, PrintsNarrowAndWideText) {
  cMemoryStream stream;
  EXPECT_EQ(stream.printNarrow("n=%d", 42), 4u);
  EXPECT_EQ(stream.printWide("%s", "ab"), 4u);  // UTF-16LE
  // The narrow flag switches printWide to one byte a character, so the same text now takes 2 bytes
  // where it took 4.
  stream.setMode(FIO_MODE_READ | FIO_MODE_WRITE | FIO_MODE_NARROW);
  EXPECT_EQ(stream.printWide("%s", "ab"), 2u);
  stream.seek(0, 0);
  char out[16] = {};
  ASSERT_EQ(Read(stream, out, 16), 10u);
  // The explicit length matters, because the wide text holds zero bytes that would end a C string
  // early: 4 + 4 + 2 = 10.
  EXPECT_EQ(std::string(out, 10), std::string("n=42a\0b\0ab", 10));
}

TEST_F(FrameStreams, FileStreamServesSmallReadsFromItsCache) {
  const std::u16string path = WritePath("cache.bin", "abcdefghij");
  const std::string host = HostPath("C:\\cache.bin");
  // Counting starts before the stream is opened, so that a read made during open would be counted
  // too.
  platform::CountCalls("ReadFile", host);
  cFileStream stream(path.c_str());
  ASSERT_EQ(stream.open(FIO_MODE_READ, 128), STAT_OK);
  char out[4] = {};
  EXPECT_EQ(Read(stream, out, 3), 3u);
  EXPECT_EQ(Read(stream, out, 3), 3u);
  EXPECT_EQ(std::string(out, 3), "def");
  // Both reads of three bytes were served by one ReadFile call, and "def" shows that the position
  // still advanced between them.
  EXPECT_EQ(platform::CallCount("ReadFile", host), 1u);
  std::uint32_t status = 0;
  stream.seek(0, 2);
  EXPECT_EQ(Read(stream, out, 3, &status), 0u);
  EXPECT_EQ(status, STAT_NO_DATA);
}

TEST_F(FrameStreams, FileLayerReportsTheEndAndKeepsContentUnlessTruncated) {
  const std::u16string path = WritePath("keep.bin", "content");
  {
    File file(path.c_str(), false);
    ASSERT_EQ(file.open(FIO_MODE_READ, 0), STAT_OK);
    std::int64_t at = 0;
    EXPECT_EQ(file.seek(0, 2, &at), STAT_OK);
    char out[4];
    // Starts at a value other than 0, so the check below proves that the failed read sets it.
    std::uint64_t moved = 99;
    EXPECT_EQ(file.read(out, 4, &moved), STAT_FATAL_IO_END);
    EXPECT_EQ(moved, 0u);
    // As with fixed memory streams, a refused seek ends at the nearest bound: 7, the length of
    // "content", and then 0.
    EXPECT_EQ(file.seek(100, 0, &at), STAT_FATAL_SEEK_PAST_END);
    EXPECT_EQ(file.tell(), 7);
    EXPECT_EQ(file.seek(-100, 0, &at), STAT_FATAL_SEEK_NEGATIVE);
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(file.open(FIO_MODE_READ, 0), STAT_ALREADY_OPEN);
    EXPECT_EQ(file.close(), STAT_OK);
    EXPECT_EQ(file.close(), STAT_NOT_OPEN);
    EXPECT_EQ(file.open(0, 0), STAT_FATAL_IO_MODE);
  }
  {
    cFileStream stream(path.c_str());
    // Opening for writing alone must not empty the file. The block closes the stream before the
    // host file is read back.
    ASSERT_EQ(stream.open(FIO_MODE_WRITE, 128), STAT_OK);
    EXPECT_EQ(stream.length(), 7);
    stream.close();
  }
  EXPECT_EQ(ReadHostFile("C:\\keep.bin"), "content");
  {
    cFileStream stream(path.c_str());
    ASSERT_EQ(stream.open(FIO_MODE_READ | FIO_MODE_WRITE, 128), STAT_OK);
    // truncate cuts at the current position, so 3 leaves "con".
    stream.seek(3, 0);
    EXPECT_EQ(stream.truncate(), STAT_OK);
  }
  EXPECT_EQ(ReadHostFile("C:\\keep.bin"), "con");
  // A null name and an empty one are told apart by their statuses.
  EXPECT_EQ(File(nullptr, false).ctorStat(), STAT_FATAL_NO_NAME);
  EXPECT_EQ(File(u"", false).ctorStat(), STAT_EMPTY_NAME);
  cFileStream missing(u"C:\\missing.bin");
  EXPECT_EQ(missing.open(FIO_MODE_READ | FIO_MODE_EXISTING, 128), STAT_FATAL_IO_OPEN);
}

TEST(Rounding, DownAndUp) {
  struct Case {
    // 300 is not a power of two, so masking off low bits would fail here: 1000 lies between 3 *
    // 300 = 900 and 4 * 300 = 1200.
    std::uint64_t value, alignment, down, up;
  } cases[] = {{1000, 512, 512, 1024}, {1000, 300, 900, 1200}, {1, 4096, 0, 4096}};
  for (const Case& c : cases) {
    EXPECT_EQ(ublRoundDown(c.value, c.alignment), c.down);
    EXPECT_EQ(ublRoundUp(c.value, c.alignment), c.up);
  }
}

}  // namespace
