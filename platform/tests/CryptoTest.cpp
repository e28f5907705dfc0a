#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

namespace {

std::string HexOf(const BYTE* data, DWORD length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

class CryptoKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CryptAcquireContext(&prov_, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(platform::CryptCreateHash(prov_, CALG_SHA1, 0, 0, &hash_));
    const BYTE phrase[] = {'a', 'b', 'c'};
    ASSERT_TRUE(platform::CryptHashData(hash_, phrase, sizeof phrase, 0));
    ASSERT_TRUE(platform::CryptDeriveKey(prov_, CALG_3DES, hash_, CRYPT_EXPORTABLE, &key_));
  }
  void TearDown() override {
    EXPECT_TRUE(platform::CryptDestroyKey(key_));
    EXPECT_TRUE(platform::CryptDestroyHash(hash_));
    EXPECT_TRUE(platform::CryptReleaseContext(prov_, 0));
  }
  HCRYPTPROV prov_ = 0;
  HCRYPTHASH hash_ = 0;
  HCRYPTKEY key_ = 0;
};

// SHA-1("abc") is the published test value; a finished hash takes no more data.
TEST_F(CryptoKeyTest, HashValueAndState) {
  BYTE value[20];
  DWORD length = 0;
  ASSERT_TRUE(platform::CryptGetHashParam(hash_, HP_HASHVAL, nullptr, &length, 0));
  EXPECT_EQ(length, 20u);
  length = 4;
  EXPECT_FALSE(platform::CryptGetHashParam(hash_, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_MORE_DATA);
  length = sizeof value;
  ASSERT_TRUE(platform::CryptGetHashParam(hash_, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(HexOf(value, length), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const BYTE more = 'd';
  EXPECT_FALSE(platform::CryptHashData(hash_, &more, 1, 0));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_HASH_STATE);
}

// Pieces of one message chain like the whole; the final call pads and starts afresh.
TEST_F(CryptoKeyTest, MessagesChainUntilTheFinalCall) {
  BYTE whole[40] = {};
  for (int i = 0; i < 32; ++i) whole[i] = static_cast<BYTE>(i);
  BYTE pieces[40];
  std::memcpy(pieces, whole, sizeof whole);

  DWORD length = 32;
  ASSERT_TRUE(platform::CryptEncrypt(key_, 0, TRUE, 0, whole, &length, sizeof whole));
  EXPECT_EQ(length, 40u);
  DWORD first = 16;
  ASSERT_TRUE(platform::CryptEncrypt(key_, 0, FALSE, 0, pieces, &first, sizeof pieces));
  DWORD second = 16;
  ASSERT_TRUE(platform::CryptEncrypt(key_, 0, TRUE, 0, pieces + 16, &second, 24));
  EXPECT_EQ(first + second, 40u);
  EXPECT_EQ(HexOf(pieces, 40), HexOf(whole, 40));

  // The same message again gives the same bytes: nothing carried over.
  BYTE again[40] = {};
  for (int i = 0; i < 32; ++i) again[i] = static_cast<BYTE>(i);
  length = 32;
  ASSERT_TRUE(platform::CryptEncrypt(key_, 0, TRUE, 0, again, &length, sizeof again));
  EXPECT_EQ(HexOf(again, 40), HexOf(whole, 40));

  // Back in two pieces; the final call strips the padding.
  DWORD head = 8;
  ASSERT_TRUE(platform::CryptDecrypt(key_, 0, FALSE, 0, whole, &head));
  DWORD tail = 32;
  ASSERT_TRUE(platform::CryptDecrypt(key_, 0, TRUE, 0, whole + 8, &tail));
  EXPECT_EQ(head + tail, 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(whole[i], i);
}

TEST_F(CryptoKeyTest, RefusedLengthsPaddingAndHandles) {
  BYTE data[16] = {};
  DWORD length = 5;
  EXPECT_FALSE(platform::CryptEncrypt(key_, 0, FALSE, 0, data, &length, sizeof data));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_DATA);
  length = 8;
  EXPECT_FALSE(platform::CryptEncrypt(key_, 0, TRUE, 0, data, &length, 8));  // no room for the padding
  EXPECT_EQ(platform::GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, 16u);
  length = 12;
  EXPECT_FALSE(platform::CryptDecrypt(key_, 0, TRUE, 0, data, &length));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_DATA);
  length = 0;
  EXPECT_FALSE(platform::CryptDecrypt(key_, 0, TRUE, 0, data, &length));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_DATA);

  // A block that decrypts to eight zero bytes cannot end in valid padding.
  BYTE block[8] = {};
  length = 8;
  ASSERT_TRUE(platform::CryptEncrypt(key_, 0, FALSE, 0, block, &length, 8));  // E(0) with zero IV
  BYTE fresh[8] = {};
  length = 0;
  ASSERT_TRUE(platform::CryptEncrypt(key_, 0, TRUE, 0, fresh, &length, 8));  // end that message
  length = 8;
  EXPECT_FALSE(platform::CryptDecrypt(key_, 0, TRUE, 0, block, &length));  // decrypts to zeros
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_DATA);

  length = 8;
  EXPECT_FALSE(platform::CryptEncrypt(key_ + 1, 0, TRUE, 0, data, &length, sizeof data));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_KEY);
  HCRYPTKEY other = 0;
  EXPECT_FALSE(platform::CryptDeriveKey(prov_, CALG_MD5, hash_, 0, &other));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_ALGID);
  HCRYPTHASH keyed = 0;
  EXPECT_FALSE(platform::CryptCreateHash(prov_, CALG_3DES, 0, 0, &keyed));
  EXPECT_EQ(platform::GetLastError(), NTE_BAD_ALGID);
  EXPECT_FALSE(platform::CryptDestroyHash(key_));  // a key is not a hash
}

}  // namespace
