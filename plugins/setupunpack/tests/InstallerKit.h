// Installers for tests: real ones made by makensis, synthetic ones written here, and the
// installers' bzip2 variant made from the published format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nsistest {

struct File {
  std::string name;
  std::string bytes;
};

// An installer made by makensis with "zlib", "bzip2" or "lzma", solid or not, that installs
// the files in order; empty when makensis is missing or failed.
std::string MakeInstaller(const std::string& compressor, bool solid, const std::vector<File>& files);

struct Block {
  std::string bytes;
  bool compressed = false;
};
// A stub of `at` bytes, a first header there, the blocks with their length words and a
// trailing CRC word; the first header's data length counts all of it unless `dataLength`
// is given.
std::string Synthetic(const std::vector<Block>& blocks, std::size_t at = 0x4000, std::int64_t dataLength = -1);
// One solid stream after the first header.
std::string SyntheticSolid(const std::string& stream, std::size_t at = 0x4000);
// The stored block sequence that a solid stream decompresses to.
std::string BlockSequence(const std::vector<std::string>& blocks);

// Raw Deflate of the bytes.
std::string Deflate(const std::string& bytes);
// The installers' LZMA: five property bytes, the data, an end mark.
std::string Lzma(const std::string& bytes, std::uint32_t dictionary = 1u << 20);
// A published bzip2 stream, and that stream rewritten into the installers' variant: no
// stream header, block marker 0x31 and end marker 0x17 for the 48-bit magics, no CRCs and
// no randomisation bit.
std::string Bzip2(const std::string& bytes, int blockSize100k = 9);
std::string ToVariant(const std::string& standard);

// The raw blocks (without length words) of a non-solid installer.
std::vector<std::string> RawBlocks(const std::string& installer);

}  // namespace nsistest
