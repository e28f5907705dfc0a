#include "engine/common/MD5.h"

#include <bit>
#include <cstring>

namespace {

inline std::uint32_t LoadLE32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  return v;
}

inline void StoreLE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The four round functions. G is written as a sum of two disjoint terms so its two
// halves can be added to the running word independently, which shortens the chain of
// dependent instructions in round 2.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define MD5_STEP(f, a, b, c, d, m, t, s) \
  a += f(b, c, d) + (m) + (t);           \
  a = std::rotl(a, s) + b;

#define MD5_STEP_G(a, b, c, d, m, t, s)       \
  a += ((~(d)) & (c)) + (m) + (t);            \
  a += ((d) & (b));                           \
  a = std::rotl(a, s) + b;

// Compresses `blocks` consecutive 64-byte blocks; state stays in registers between them.
void Compress(std::uint32_t state[4], const unsigned char* data, std::size_t blocks) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(data + 4 * i);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22)

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5)
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9)
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14)
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20)
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5)
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9)
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14)
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20)
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5)
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9)
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14)
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20)
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5)
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9)
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14)
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP
#undef MD5_STEP_G

// Bytes already waiting in the context's block.
inline std::size_t Pending(const MD5Context* context) { return (context->count[0] >> 3) & 63u; }

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
  context->count[0] = 0;
  context->count[1] = 0;
}

void MD5Update(MD5Context* context, const unsigned char* input, std::size_t length) {
  if (length == 0) return;
  std::size_t pending = Pending(context);

  // The bit count is kept modulo 2^64, as the padding records it.
  std::uint64_t bits = (static_cast<std::uint64_t>(context->count[1]) << 32) | context->count[0];
  bits += static_cast<std::uint64_t>(length) << 3;
  context->count[0] = static_cast<std::uint32_t>(bits);
  context->count[1] = static_cast<std::uint32_t>(bits >> 32);

  if (pending != 0) {
    const std::size_t room = 64 - pending;
    if (length < room) {
      std::memcpy(context->block + pending, input, length);
      return;
    }
    std::memcpy(context->block + pending, input, room);
    Compress(context->state, context->block, 1);
    input += room;
    length -= room;
  }
  if (length >= 64) {
    const std::size_t blocks = length / 64;
    Compress(context->state, input, blocks);
    input += blocks * 64;
    length -= blocks * 64;
  }
  if (length != 0) std::memcpy(context->block, input, length);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char length[8];
  StoreLE32(length, context->count[0]);
  StoreLE32(length + 4, context->count[1]);

  // 0x80, then zeros up to 56 mod 64, then the bit count (taken before padding).
  static const unsigned char kPadding[64] = {0x80};
  const std::size_t pending = Pending(context);
  const std::size_t padLength = pending < 56 ? 56 - pending : 120 - pending;
  MD5Update(context, kPadding, padLength);
  MD5Update(context, length, 8);

  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, context->state[i]);
  // Nothing of the message stays behind in memory the caller may reuse.
  std::memset(context, 0, sizeof *context);
}

void MD5Transform(MD5Context* context, const unsigned char block[64]) {
  Compress(context->state, block, 1);
}
