// The core's CRC-32C against a bitwise reference, over lengths on both sides of the
// interleaved runs, split anywhere (or taken apart and joined), and over zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "outside/lurca/core/Crc32c.h"

namespace {

std::uint32_t Reference(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = ~0u;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32c, MatchesTheReferenceAtEveryLengthAndSplit) {
  EXPECT_EQ(lurca::Crc32c(0, "123456789", 9), 0xE3069283u);
  std::mt19937 rng(5);
  std::vector<std::uint8_t> bytes(20000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  for (std::size_t size : {0, 1, 7, 8, 9, 1023, 3071, 3072, 3073, 3079, 6144, 9217, 20000}) {
    SCOPED_TRACE(size);
    const std::uint32_t want = Reference(bytes.data(), size);
    EXPECT_EQ(lurca::Crc32c(0, bytes.data(), size), want);
    // Unaligned starts and a split anywhere give the same.
    const std::size_t cut = size / 3 + 1;
    if (cut <= size) {
      EXPECT_EQ(lurca::Crc32c(lurca::Crc32c(0, bytes.data(), cut), bytes.data() + cut, size - cut), want);
      // Taken apart and joined, as the pieces of a large file are.
      EXPECT_EQ(lurca::Crc32cJoin(lurca::Crc32c(0, bytes.data(), cut), lurca::Crc32c(0, bytes.data() + cut, size - cut),
                                  size - cut),
                want);
    }
  }
  std::vector<std::uint8_t> zeros(10000, 0);
  EXPECT_EQ(lurca::Crc32cZeros(lurca::Crc32c(0, bytes.data(), 100), zeros.size()),
            lurca::Crc32c(lurca::Crc32c(0, bytes.data(), 100), zeros.data(), zeros.size()));
}

}  // namespace
