#include "engine/common/MD5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Hex(const unsigned char digest[16]) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Digest of text fed in pieces of `piece` bytes (0: all in one update).
std::string Digest(std::string_view text, std::size_t piece = 0) {
  MD5Context context;
  MD5Init(&context);
  if (piece == 0) {
    MD5Update(&context, Bytes(text), text.size());
  } else {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      MD5Update(&context, Bytes(text) + at, std::min(piece, text.size() - at));
    }
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  return Hex(digest);
}

struct Vector {
  std::string input;
  const char* digest;
};

// The test suite of RFC 1321, then lengths around the padding boundary: 56 bytes and
// more leave no room for the length, so the padding spills into a second block.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
};

TEST(MD5Test, KnownDigestsWholeAndInPieces) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE("length " + std::to_string(v.input.size()));
    EXPECT_EQ(Digest(v.input), v.digest);
    EXPECT_EQ(Digest(v.input, 1), v.digest);
    EXPECT_EQ(Digest(v.input, 7), v.digest);
  }
}

TEST(MD5Test, MillionBytesInFileSizedBlocks) {
  const std::string input(1000000, 'a');
  EXPECT_EQ(Digest(input, 16384), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5Test, PieceSizesAroundTheBlockGiveTheSameDigest) {
  std::string input(1000, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + 7);
  const std::string whole = Digest(input);
  for (std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 999}) {
    EXPECT_EQ(Digest(input, piece), whole) << "piece " << piece;
  }
}

TEST(MD5Test, AContextStartedAgainForgetsItsLastMessage) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, Bytes("abc"), 3);
  unsigned char digest[16];
  MD5Final(digest, &context);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
  MD5Init(&context);
  MD5Update(&context, Bytes("a"), 1);
  MD5Final(digest, &context);
  EXPECT_EQ(Hex(digest), "0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
