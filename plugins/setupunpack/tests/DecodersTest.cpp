// The installers' block decoders on streams made by the published encoders: what each
// accepts, where each must fail, and the bzip2 variant against libbz2's own streams.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "InstallerKit.h"
#include "plugins/setupunpack/Decoders.h"

namespace {

using setupunpack::DecodeEnd;

struct Collect : setupunpack::ByteSink {
  std::string bytes;
  bool Put(const std::uint8_t* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
};

using DecodeFn = DecodeEnd (*)(setupunpack::ByteSource&, setupunpack::ByteSink&);

DecodeEnd Decode(DecodeFn fn, const std::string& input, std::string* output = nullptr, std::size_t piece = 0xC000) {
  setupunpack::MemorySource in(input.data(), input.size(), piece);
  Collect out;
  const DecodeEnd end = fn(in, out);
  if (output != nullptr) *output = out.bytes;
  return end;
}

// Text with runs and repeats, and noise that does not compress.
std::string Mixed(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    switch (random() % 4) {
      case 0: s.append(random() % 300, static_cast<char>(random())); break;
      case 1: s += "the installer's data block " + std::to_string(random() % 1000) + "\n"; break;
      default:
        for (int i = 0; i < 64; ++i) s.push_back(static_cast<char>(random()));
    }
  }
  s.resize(size);
  return s;
}

std::string WithDictionary(std::string stream, std::uint32_t dictionary) {
  for (int i = 0; i < 4; ++i) stream[1 + i] = static_cast<char>((dictionary >> (8 * i)) & 0xFF);
  return stream;
}

TEST(Decoders, LzmaPropertiesAndDictionaryAreCheckedBeforeDecoding) {
  const std::string original = Mixed(50000);
  const std::string stream = nsistest::Lzma(original, 0x00800000);
  ASSERT_EQ(static_cast<std::uint8_t>(stream[0]), 0x5D);
  std::string properties = stream;
  properties[0] = static_cast<char>(0xE1);
  // lc 4 with lp 1: within the properties byte's range, but refused by the library.
  std::string wide = stream;
  wide[0] = static_cast<char>((2 * 5 + 1) * 9 + 4);
  struct Case {
    const char* name;
    std::string input;
    DecodeEnd end;
  } cases[] = {
      {"0x5D, 8 MiB", stream, DecodeEnd::kEnd},
      {"exactly 50 MiB", WithDictionary(stream, 0x3200000), DecodeEnd::kEnd},
      {"50 MiB + 1", WithDictionary(stream, 0x3200001), DecodeEnd::kDataError},
      {"0xE1", properties, DecodeEnd::kDataError},
      {"lc + lp above 4", wide, DecodeEnd::kDataError},
      {"no end mark", stream.substr(0, stream.size() - 6), DecodeEnd::kInputEnded},
      {"properties cut short", stream.substr(0, 3), DecodeEnd::kInputEnded},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Decode(&setupunpack::DecodeLzma, c.input, &output), c.end) << c.name;
    if (c.end == DecodeEnd::kEnd) {
      EXPECT_EQ(output, original) << c.name;
    }
  }
  // The property bytes may arrive split over pieces.
  std::string output;
  EXPECT_EQ(Decode(&setupunpack::DecodeLzma, stream, &output, 2), DecodeEnd::kEnd);
  EXPECT_EQ(output, original);
}

// Raw Deflate of two parts, the second starting a block at a byte boundary.
std::string DeflateInTwo(const std::string& first, const std::string& second, std::size_t* boundary) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, first.size() + second.size()) + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
  z.avail_in = static_cast<uInt>(first.size());
  deflate(&z, Z_FULL_FLUSH);
  *boundary = z.total_out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(second.data()));
  z.avail_in = static_cast<uInt>(second.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Decoders, DeflateSucceedsOnlyAtItsFinalBlock) {
  const std::string first = Mixed(100000, 3);
  const std::string second = Mixed(100000, 4);
  std::size_t boundary = 0;
  const std::string stream = DeflateInTwo(first, second, &boundary);
  // The second part's block header becomes a final block of the reserved type.
  std::string corrupt = stream;
  corrupt[boundary] = 0x07;
  std::string output;
  EXPECT_EQ(Decode(&setupunpack::Inflate, stream, &output), DecodeEnd::kEnd);
  EXPECT_TRUE(output == first + second);
  // Output came before the fault, yet neither counts as Deflate.
  EXPECT_EQ(Decode(&setupunpack::Inflate, corrupt, &output), DecodeEnd::kDataError);
  EXPECT_TRUE(output == first);
  EXPECT_EQ(Decode(&setupunpack::Inflate, stream.substr(0, stream.size() - 10), &output), DecodeEnd::kInputEnded);
  EXPECT_FALSE(output.empty());
}

TEST(Decoders, Bzip2VariantReturnsTheOriginalBytesOfConvertedStreams) {
  // From nothing to several 900 kB blocks, and the smaller block sizes.
  struct Case {
    std::size_t size;
    int blockSize;
  } cases[] = {{0, 9}, {1, 9}, {1000, 9}, {123456, 1}, {2700000, 9}, {1000000, 3}};
  for (const Case& c : cases) {
    const std::string original = Mixed(c.size, static_cast<unsigned>(c.size));
    const std::string variant = nsistest::ToVariant(nsistest::Bzip2(original, c.blockSize));
    std::string output;
    EXPECT_EQ(Decode(&setupunpack::DecodeBzip2Variant, variant, &output), DecodeEnd::kEnd) << c.size;
    EXPECT_TRUE(output == original) << c.size;
    // Pieces of any size give the same.
    EXPECT_EQ(Decode(&setupunpack::DecodeBzip2Variant, variant, &output, 7), DecodeEnd::kEnd) << c.size;
    EXPECT_TRUE(output == original) << c.size;
  }
  // Long runs exercise the run-length stages.
  const std::string runs = std::string(5000, 'a') + std::string(70000, '\0') + "b" + std::string(300, 'c');
  std::string output;
  EXPECT_EQ(Decode(&setupunpack::DecodeBzip2Variant, nsistest::ToVariant(nsistest::Bzip2(runs)), &output),
            DecodeEnd::kEnd);
  EXPECT_TRUE(output == runs);
}

TEST(Decoders, Bzip2VariantRefusesWhatItCannotTrust) {
  const std::string good = nsistest::ToVariant(nsistest::Bzip2(Mixed(20000)));
  std::string badMarker = good;
  badMarker[0] = 0x32;
  // The start row lies past the block: bytes 1 to 3 after the marker.
  std::string badOrigin = good;
  badOrigin[1] = static_cast<char>(0xFF);
  struct Case {
    const char* name;
    std::string input;
    DecodeEnd end;
  } cases[] = {
      {"end marker alone", std::string(1, 0x17), DecodeEnd::kEnd},
      {"nothing", "", DecodeEnd::kInputEnded},
      {"other first byte", badMarker, DecodeEnd::kDataError},
      {"start row out of range", badOrigin, DecodeEnd::kDataError},
      {"cut short", good.substr(0, good.size() / 2), DecodeEnd::kInputEnded},
      {"no end marker", good.substr(0, good.size() - 1), DecodeEnd::kInputEnded},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Decode(&setupunpack::DecodeBzip2Variant, c.input, &output), c.end) << c.name;
    if (c.input.size() == 1) {
      EXPECT_TRUE(output.empty());
    }
  }
  // Every corruption of one byte ends the run without a crash, whatever it gives.
  for (std::size_t i = 0; i < good.size(); i += 13) {
    std::string damaged = good;
    damaged[i] ^= 0x24;
    Decode(&setupunpack::DecodeBzip2Variant, damaged);
  }
}

}  // namespace
