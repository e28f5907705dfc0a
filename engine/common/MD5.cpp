#include "engine/common/MD5.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

void MD5Context::Free::operator()(evp_md_ctx_st* digest) const { EVP_MD_CTX_free(digest); }

void MD5Init(MD5Context* context) {
  if (!context->state) context->state.reset(EVP_MD_CTX_new());
  if (!context->state || EVP_DigestInit_ex(context->state.get(), EVP_md5(), nullptr) != 1) throw std::bad_alloc();
}

void MD5Update(MD5Context* context, const unsigned char* input, std::size_t length) {
  if (length != 0 && context->state) EVP_DigestUpdate(context->state.get(), input, length);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned int size = 0;
  if (!context->state || EVP_DigestFinal_ex(context->state.get(), digest, &size) != 1 || size != 16) {
    std::memset(digest, 0, 16);
  }
}
