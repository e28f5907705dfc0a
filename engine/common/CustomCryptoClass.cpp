#include "engine/common/CustomCryptoClass.h"

CustomCryptoClass::CustomCryptoClass() { Reset(); }

CustomCryptoClass::~CustomCryptoClass() { Release(); }

void CustomCryptoClass::Reset() {
  provider = 0;
  text.clear();
  // The buffer is owned, so clearing it frees it; only the provider outlives a Reset.
  buffer.reset();
  bufferLength = 0;
  flag = false;
  algorithm = CALG_MD5;
  reserved1 = 0;
  reserved2 = 0;
}

void CustomCryptoClass::Release() {
  if (provider != 0) {
    platform::CryptReleaseContext(provider, 0);
    provider = 0;
  }
  buffer.reset();
  Reset();
}
