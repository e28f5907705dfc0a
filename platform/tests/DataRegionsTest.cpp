#include "platform/data_regions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class DataRegionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("hw-data-regions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The pieces read from the start of path: their count and bytes.
  struct Read {
    std::size_t pieces = 0;
    std::uint64_t bytes = 0;
    std::uint64_t holes = 0;
  };
  static Read ReadAll(platform::DataRegionReader& reader) {
    Read read;
    platform::FilePiece piece;
    while (reader.Next(piece)) {
      ++read.pieces;
      (piece.bytes != nullptr ? read.bytes : read.holes) += piece.size;
    }
    EXPECT_FALSE(reader.Failed());
    return read;
  }

  std::filesystem::path dir_;
};

constexpr std::size_t kPiece = 64 * 1024;

// A file that grows while it is read (a log, or a disk image being made) is read in whole
// pieces past the size it had when reading began, not a byte or two at a time: a scan of a
// file made empty and then written spent minutes of one reader's processor in one-byte reads.
TEST_F(DataRegionsTest, AFileThatGrewWhileReadIsReadInWholePieces) {
  const struct {
    const char* name;
    std::size_t before;  // bytes when reading begins
  } cases[] = {{"empty", 0}, {"small", 10}, {"one piece", kPiece}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w+b"));
    ASSERT_NE(file, nullptr);
    constexpr std::size_t kGrowth = std::size_t{1} << 20;
    const std::vector<char> bytes(c.before + kGrowth, 'x');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, c.before, file.get()), c.before);
    ASSERT_EQ(std::fflush(file.get()), 0);
    ASSERT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
    platform::DataRegionReader reader(file.get(), kPiece);
    ASSERT_EQ(reader.Size(), c.before);
    // The file grows by a mebibyte once the reader has seen its size.
    std::unique_ptr<std::FILE, FileCloser> writer(std::fopen(path.c_str(), "ab"));
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, kGrowth, writer.get()), kGrowth);
    writer.reset();

    const Read read = ReadAll(reader);
    EXPECT_EQ(read.bytes, c.before + kGrowth);
    EXPECT_LE(read.pieces, (c.before + kGrowth) / kPiece + 3);
  }
}

// A file read as it stands: its bytes in pieces of at most the piece size, a sparse one's
// hole told by its length and never read, an empty one in none.
TEST_F(DataRegionsTest, AFileIsReadAsItStands) {
  const std::string plain = (dir_ / "plain").string();
  const std::string sparse = (dir_ / "sparse").string();
  const std::string empty = (dir_ / "empty").string();
  {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(plain.c_str(), "wb"));
    const std::vector<char> bytes(3 * kPiece + 5, 'y');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
    std::unique_ptr<std::FILE, FileCloser> s(std::fopen(sparse.c_str(), "wb"));
    ASSERT_EQ(std::fseek(s.get(), 64 << 20, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("z", 1, 1, s.get()), 1u);
    std::unique_ptr<std::FILE, FileCloser> e(std::fopen(empty.c_str(), "wb"));
  }
  const struct {
    const std::string* path;
    std::uint64_t bytes;  // read (the sparse file's, read or told as holes)
    std::size_t mostPieces;
  } cases[] = {{&plain, 3 * kPiece + 5, 4}, {&sparse, (std::uint64_t{64} << 20) + 1, 8}, {&empty, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(c.path->c_str(), "rb"));
    ASSERT_NE(file, nullptr);
    platform::DataRegionReader reader(file.get(), kPiece);
    const Read read = ReadAll(reader);
    EXPECT_EQ(read.bytes + read.holes, c.bytes);
    // (a file system that keeps no holes reads the sparse file's zeros)
    if (c.path != &sparse || reader.LooksForHoles()) {
      EXPECT_LE(read.pieces, c.mostPieces);
    }
  }
}

}  // namespace
