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

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // reflected

// a(x) * b(x) modulo the polynomial, both in the reflected order.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, k = 0..66: enough for any 64-bit count of bytes.
constexpr std::array<std::uint32_t, 67> MakePowers() {
  std::array<std::uint32_t, 67> powers{};
  std::uint32_t p = 1u << 30;  // x^1
  for (std::uint32_t& power : powers) {
    power = p;
    p = MultiplyModP(p, p);
  }
  return powers;
}
constexpr std::array<std::uint32_t, 67> kPowers = MakePowers();

// x^(8 * count) modulo the polynomial: what count zero bytes multiply the register by.
constexpr std::uint32_t ZerosFactor(std::uint64_t count) {
  std::uint32_t shift = 1u << 31;  // x^0
  for (unsigned k = 3; count != 0 && k < kPowers.size(); count >>= 1, ++k) {
    if (count & 1) shift = MultiplyModP(kPowers[k], shift);
  }
  return shift;
}

#if defined(__x86_64__)
// The instruction takes three times as long to give its result as to take the next one, so
// three runs of kLane bytes go side by side and are joined after: a register run over n
// more bytes is the register times x^(8n), plus those bytes' register from zero.
constexpr std::size_t kLane = 1024;

// Multiplication by one factor, by tables of the register's four bytes (it is linear).
struct Multiplier {
  constexpr explicit Multiplier(std::uint32_t factor) {
    for (unsigned b = 0; b < 4; ++b)
      for (std::uint32_t v = 0; v < 256; ++v) table[b][v] = MultiplyModP(factor, v << (8 * b));
  }
  std::uint32_t operator()(std::uint32_t c) const {
    return table[0][c & 0xFF] ^ table[1][(c >> 8) & 0xFF] ^ table[2][(c >> 16) & 0xFF] ^ table[3][c >> 24];
  }
  std::array<std::array<std::uint32_t, 256>, 4> table{};
};
constexpr Multiplier kOverLane(ZerosFactor(kLane));
constexpr Multiplier kOverTwoLanes(ZerosFactor(2 * kLane));

std::uint64_t Word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

__attribute__((target("sse4.2"))) std::uint32_t Hardware(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  std::uint64_t c = crc;
  for (; n >= 3 * kLane; p += 3 * kLane, n -= 3 * kLane) {
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
    for (std::size_t i = 0; i < kLane; i += 8) {
      c = _mm_crc32_u64(c, Word(p + i));
      c1 = _mm_crc32_u64(c1, Word(p + kLane + i));
      c2 = _mm_crc32_u64(c2, Word(p + 2 * kLane + i));
    }
    c = kOverTwoLanes(static_cast<std::uint32_t>(c)) ^ kOverLane(static_cast<std::uint32_t>(c1)) ^
        static_cast<std::uint32_t>(c2);
  }
  for (; n >= 8; p += 8, n -= 8) c = _mm_crc32_u64(c, Word(p));
  std::uint32_t c32 = static_cast<std::uint32_t>(c);
  while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}
const bool kHasHardware = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

std::uint32_t Crc32cZeros(std::uint32_t crc, std::uint64_t count) { return ~MultiplyModP(ZerosFactor(count), ~crc); }

// The register is linear in what it starts from, and the two complements cancel.
std::uint32_t Crc32cJoin(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize) {
  return MultiplyModP(ZerosFactor(secondSize), first) ^ second;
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
