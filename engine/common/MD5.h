// The MD5 message digest (RFC 1321), used to fingerprint whole files; OpenSSL computes it.
#pragma once

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

// One running digest: MD5Init starts it (again), MD5Final ends it.
struct MD5Context {
  struct Free {
    void operator()(evp_md_ctx_st* state) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> state;
};

// Throws std::bad_alloc when OpenSSL cannot make the digest.
void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* input, std::size_t length);
// Writes the digest; the context must be started again with MD5Init before more input.
void MD5Final(unsigned char digest[16], MD5Context* context);
