// The MD5 message digest (RFC 1321), used to fingerprint whole files.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  std::uint32_t state[4];  // running digest A B C D
  std::uint32_t count[2];  // message length in bits, low word then high word
  unsigned char block[64];  // input not yet compressed
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* input, std::size_t length);
// Pads, writes the digest and leaves the context to be started again with MD5Init.
void MD5Final(unsigned char digest[16], MD5Context* context);
// The compression function over one 64-byte block.
void MD5Transform(MD5Context* context, const unsigned char block[64]);
