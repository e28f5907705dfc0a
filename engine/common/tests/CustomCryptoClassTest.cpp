#include "engine/common/CustomCryptoClass.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

void ExpectReset(const CustomCryptoClass& crypto) {
  EXPECT_EQ(crypto.provider, 0u);
  EXPECT_TRUE(crypto.text.empty());
  EXPECT_EQ(crypto.buffer, nullptr);
  EXPECT_EQ(crypto.bufferLength, 0u);
  EXPECT_FALSE(crypto.flag);
  EXPECT_EQ(crypto.algorithm, 0x8003u);
  EXPECT_EQ(crypto.reserved1, 0u);
  EXPECT_EQ(crypto.reserved2, 0u);
}

// Every field away from its reset value; the provider and buffer only when asked.
void Fill(CustomCryptoClass& crypto, HCRYPTPROV provider, bool withBuffer) {
  crypto.provider = provider;
  crypto.text = "key text";
  if (withBuffer) crypto.buffer = std::make_unique<std::uint8_t[]>(32);
  crypto.bufferLength = 32;
  crypto.flag = true;
  crypto.algorithm = 0x6603;
  crypto.reserved1 = 7;
  crypto.reserved2 = 9;
}

// True when the context was still held (and is released now).
bool StillHeld(HCRYPTPROV provider) {
  if (platform::CryptReleaseContext(provider, 0)) return true;
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  return false;
}

HCRYPTPROV Acquire() {
  HCRYPTPROV provider = 0;
  EXPECT_TRUE(platform::CryptAcquireContext(&provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  return provider;
}

TEST(CustomCryptoClassTest, StartsReset) {
  CustomCryptoClass crypto;
  ExpectReset(crypto);
}

TEST(CustomCryptoClassTest, ReleaseGivesBackProviderAndBuffer) {
  const HCRYPTPROV provider = Acquire();
  CustomCryptoClass crypto;
  Fill(crypto, provider, true);
  crypto.Release();
  ExpectReset(crypto);
  EXPECT_FALSE(StillHeld(provider));

  crypto.Release();  // holding nothing now: harmless
  ExpectReset(crypto);
}

TEST(CustomCryptoClassTest, ReleaseWithNothingHeldOnlyResets) {
  CustomCryptoClass crypto;
  Fill(crypto, 0, false);
  crypto.Release();
  ExpectReset(crypto);
}

TEST(CustomCryptoClassTest, ResetKeepsTheProviderContext) {
  const HCRYPTPROV provider = Acquire();
  CustomCryptoClass crypto;
  Fill(crypto, provider, true);
  crypto.Reset();
  ExpectReset(crypto);
  EXPECT_TRUE(StillHeld(provider));
}

TEST(CustomCryptoClassTest, DestructorReleasesTheProvider) {
  const HCRYPTPROV provider = Acquire();
  {
    CustomCryptoClass crypto;
    Fill(crypto, provider, true);
  }
  EXPECT_FALSE(StillHeld(provider));
}

}  // namespace
