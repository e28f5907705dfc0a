#include "Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace lurca {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kTable = MakeTable();

std::uint32_t Portable(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t Hardware(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  std::uint64_t c = crc;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
    p += 8;
    n -= 8;
  }
  std::uint32_t c32 = static_cast<std::uint32_t>(c);
  while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}
const bool kHasHardware = __builtin_cpu_supports("sse4.2");
#endif

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // reflected

// a(x) * b(x) modulo the polynomial, both in the reflected order.
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, k = 0..66: enough for any 64-bit count of bytes.
std::array<std::uint32_t, 67> MakePowers() {
  std::array<std::uint32_t, 67> powers{};
  std::uint32_t p = 1u << 30;  // x^1
  for (std::uint32_t& power : powers) {
    power = p;
    p = MultiplyModP(p, p);
  }
  return powers;
}
const std::array<std::uint32_t, 67> kPowers = MakePowers();

}  // namespace

std::uint32_t Crc32cZeros(std::uint32_t crc, std::uint64_t count) {
  // Zero bytes multiply the register by x^(8 * count).
  std::uint32_t shift = 1u << 31;  // x^0
  for (unsigned k = 3; count != 0 && k < kPowers.size(); count >>= 1, ++k) {
    if (count & 1) shift = MultiplyModP(kPowers[k], shift);
  }
  return ~MultiplyModP(shift, ~crc);
}

std::uint32_t Crc32c(std::uint32_t crc, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  crc = ~crc;
#if defined(__x86_64__)
  if (kHasHardware) return ~Hardware(crc, p, size);
#endif
  return ~Portable(crc, p, size);
}

}  // namespace lurca
