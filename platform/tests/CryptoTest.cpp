#include "platform/crypto.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

TEST(CryptoTest, ContextsAreDistinctAndReleasedOnce) {
  HCRYPTPROV first = 0;
  HCRYPTPROV second = 0;
  ASSERT_TRUE(platform::CryptAcquireContext(&first, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(platform::CryptAcquireContext(&second, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);

  EXPECT_FALSE(platform::CryptReleaseContext(first, 1));  // bad flags: still held
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(platform::CryptReleaseContext(first, 0));
  EXPECT_FALSE(platform::CryptReleaseContext(first, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(platform::CryptReleaseContext(second, 0));
}

TEST(CryptoTest, UnknownContextsAndNullOutputFail) {
  for (HCRYPTPROV prov : {HCRYPTPROV{0}, HCRYPTPROV{12345}}) {
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(platform::CryptReleaseContext(prov, 0));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(platform::CryptAcquireContext(nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
