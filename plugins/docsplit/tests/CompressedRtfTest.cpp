// The rich-text body decoder: the published worked examples byte for byte, bodies of the
// test's compressor, stored bodies, and the bodies it must refuse without allocating.
#include <gtest/gtest.h>

#include <string>

#include "RtfCompressor.h"
#include "plugins/ArchPlugin.h"
#include "plugins/docsplit/CompressedRtf.h"

namespace {

using docsplit::DecompressRtf;

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

std::uint32_t Decode(const std::string& body, std::string& out) {
  std::vector<std::uint8_t> o;
  const std::uint32_t status = DecompressRtf(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), o);
  out.assign(o.begin(), o.end());
  return status;
}

TEST(CompressedRtf, WorkedExamplesDecodeByteForByte) {
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {Bytes({0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7, 0x03,
              0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65,
              0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0}),
       "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
      // A reference that runs into the bytes it writes itself.
      {Bytes({0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xe2, 0xd4, 0x4b,
              0x51, 0x41, 0x00, 0x04, 0x20, 0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0}),
       "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Decode(c.body, out), STAT_OK);
    EXPECT_EQ(out, c.text);
  }
}

TEST(CompressedRtf, CompressedAndStoredBodiesComeBackWhole) {
  std::string text = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard ";
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the body\\par\r\n";
  for (const std::string& raw : {text, std::string(5000, 'A'), std::string("x")}) {
    std::string out;
    EXPECT_EQ(Decode(docsplit::testkit::CompressRtf(raw), out), STAT_OK);
    EXPECT_EQ(out, raw);
    EXPECT_EQ(Decode(docsplit::testkit::StoreRtf(raw), out), STAT_OK);
    EXPECT_EQ(out, raw);
  }
}

TEST(CompressedRtf, ShortTokensLeaveTrailingZerosUpToTheRawSize) {
  std::string body = docsplit::testkit::CompressRtf("{\\rtf1 abc}");
  body[4] = 20;  // raw size 20, the tokens give 11
  std::string out;
  EXPECT_EQ(Decode(body, out), STAT_OK);
  EXPECT_EQ(out, std::string("{\\rtf1 abc}") + std::string(9, '\0'));
}

TEST(CompressedRtf, BrokenOrOverclaimingBodiesAreRefused) {
  const std::string good = docsplit::testkit::CompressRtf("{\\rtf1 some text some text}");
  std::string huge = Bytes({0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'L', 'Z', 'F', 'u', 0, 0, 0, 0, 0, 'a', 'b', 'c'});
  std::string unknownType = good;
  unknownType[8] = 'Q';
  std::string cutReference = Bytes({0x0F, 0, 0, 0, 0x40, 0, 0, 0, 'L', 'Z', 'F', 'u', 0, 0, 0, 0, 0x01, 0x12});
  std::string lastControl = Bytes({0x0D, 0, 0, 0, 0x10, 0, 0, 0, 'L', 'Z', 'F', 'u', 0, 0, 0, 0, 0x00});
  for (const std::string& body : {huge, unknownType, cutReference, lastControl, good.substr(0, 16)}) {
    std::string out;
    EXPECT_EQ(Decode(body, out), STAT_FATAL_DECODE) << body.size();
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
