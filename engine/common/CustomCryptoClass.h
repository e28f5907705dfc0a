// Holder of a cryptographic provider context and its working buffer, owned by the
// per-engine service object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/crypto.h"

class CustomCryptoClass {
 public:
  CustomCryptoClass();
  ~CustomCryptoClass();
  // One owner of the provider context: copying would release it twice.
  CustomCryptoClass(const CustomCryptoClass&) = delete;
  CustomCryptoClass& operator=(const CustomCryptoClass&) = delete;

  // Clears every field to its empty value without releasing the provider.
  void Reset();
  // Releases the provider context and the buffer when held, then Reset.
  void Release();

  HCRYPTPROV provider = 0;
  std::string text;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint32_t bufferLength = 0;
  bool flag = false;
  ALG_ID algorithm = CALG_MD5;
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
};
