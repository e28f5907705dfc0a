#include "engine/common/MD5.h"

// The block function has no replacement outside the deprecated low-level interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstring>

namespace {

inline void StoreLE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Compresses `blocks` consecutive 64-byte blocks with OpenSSL's compression function, which
// is several times faster than portable code (and is not slowed by a sanitizer build).
void Compress(std::uint32_t state[4], const unsigned char* data, std::size_t blocks) {
  MD5_CTX openssl{};
  openssl.A = state[0];
  openssl.B = state[1];
  openssl.C = state[2];
  openssl.D = state[3];
  for (; blocks > 0; --blocks, data += 64) MD5_Transform(&openssl, data);
  state[0] = openssl.A;
  state[1] = openssl.B;
  state[2] = openssl.C;
  state[3] = openssl.D;
}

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
