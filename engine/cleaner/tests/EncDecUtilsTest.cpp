/*
 * Checks the cipher behind stored quarantine files against pinned bytes and against the same
 * result computed independently with libcrypto. The fixture derives one key from a fixed phrase,
 * and the tests encrypt through the file and buffer calls, compare the output with the reference,
 * then decrypt it back to the input. Pinning the reference key as well keeps the class and the
 * reference from drifting together. The remaining tests fix what happens to the destination file
 * on failure, which inputs are refused, and how buffers and key change between calls.
 */
#include "engine/common/EncDecUtils.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

// The pinned vectors below belong to this text, so changing a single character invalidates them
// all.
constexpr const char* kPhrase = "QuarryVaultKeys::MakeCipherHolder";

// Bytes are read as unsigned char because a negative value would index outside the digit table.
// The byte 0x9e gives "9e".
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The values run 3, 10, 17 and so on, wrapping at 251: index 35 gives 248 and index 36 gives 4.
// The pattern repeats every 251 bytes, which fits neither the 8-byte block nor the 1000-byte
// chunk, so a swapped or repeated piece changes the result.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// The documented construction computed straight on libcrypto: SHA-1 over as many bytes
// of the UTF-16LE phrase as it has characters, the two pad digests, one-shot 3DES-CBC.
std::vector<unsigned char> ReferenceKey(const std::string& phrase, bool wholeText = false) {
  // The text is converted without a terminator. The 33-character phrase becomes 66 bytes, of which
  // the format hashes only the first 33; wholeText hashes all 66 and so gives a different key.
  const std::vector<std::uint8_t> wide = platform::Utf8ToUtf16Le(phrase, false);
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(wide.data(), wholeText ? wide.size() : wide.size() / 2, hash);
  std::vector<unsigned char> material;
  for (unsigned char fill : {0x36, 0x5C}) {
    unsigned char pad[64];
    std::memset(pad, fill, sizeof pad);
    // Only the first 20 bytes of each 64-byte pad are mixed with the hash; the other 44 keep the
    // fill value.
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) pad[i] ^= hash[i];
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(pad, sizeof pad, digest);
    material.insert(material.end(), digest, digest + SHA_DIGEST_LENGTH);
  }
  // Two digests give 40 bytes and the cipher takes 24: the whole first digest and the first 4
  // bytes of the second.
  material.resize(24);
  return material;
}

// The IV is the same for each call, so equal input gives equal output and can be compared. Padding
// adds 1 to 8 bytes, which the 16 spare bytes cover, and the string is then cut to the length
// really written.
std::string ReferenceEncrypt(const std::string& plain, const std::vector<unsigned char>& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char iv[8] = {};
  std::string out(plain.size() + 16, '\0');
  int first = 0;
  int last = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, o, &first, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, o + first, &last), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(first + last));
  return out;
}

class EncDecUtilsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    MakeHostFolder("C:\\q");
    ASSERT_TRUE(cipher_.Initialize(kPhrase));
  }

  // Each call overwrites the same file, and the round-trip test later decrypts it from that path.
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
  std::string EncryptedBuffer(const std::string& plain) {
    EXPECT_TRUE(cipher_.EncryptBuffer(reinterpret_cast<const BYTE*>(plain.data()), static_cast<DWORD>(plain.size()),
                                      "C:\\q\\buffer.enc"));
    return ReadHostFile("C:\\q\\buffer.enc");
  }

  EncDecUtils cipher_;
};

// Pinned bytes: stored quarantine files depend on them.
TEST_F(EncDecUtilsTest, KnownAnswerVectors) {
  const std::vector<unsigned char> key = ReferenceKey(kPhrase);
  EXPECT_EQ(Hex(std::string(key.begin(), key.end())), "c89a565d7226e0b82cccbd19707e0c52a4e4a190b9fb5a59");
  struct Case {
    std::string plain;
    const char* cipherHex;
  };
  // The second text needs its explicit length because it starts with a null byte. Its 8 bytes fill
  // a block, so a whole padding block follows and the result is 16 bytes.
  const Case cases[] = {
      {"abc", "311bde887dfe829e"},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8), "79084e53f6506c6daecd4df3ec80ff9f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(EncryptedBuffer(c.plain)), c.cipherHex) << c.plain.size();

  // An empty file read with ordinary reads is the padding block alone.
  WriteHostFile("C:\\q\\empty", "");
  ASSERT_TRUE(cipher_.FileEncrypt("C:\\q\\empty", "C:\\q\\empty.enc", false));
  EXPECT_EQ(Hex(ReadHostFile("C:\\q\\empty.enc")), "74a5d4f53366c4e6");
}

// Files around the block size: the one-message sizes, the reference bytes, both reading
// forms, the buffer form, and the way back.
TEST_F(EncDecUtilsTest, FilesAroundTheBlockSizeRoundTrip) {
  const std::vector<unsigned char> key = ReferenceKey(kPhrase);
  struct Case {
    std::size_t plain;
    std::size_t encrypted;
  };
  // The encrypted size is (n / 8 + 1) * 8, so 999 gives 1000 and 1000 gives 1008. An input of 2000
  // gives 2008; padding each 1000-byte chunk by itself would give 2016.
  const Case cases[] = {{1, 8},       {7, 8},       {8, 16},      {999, 1000},  {1000, 1008},
                        {1001, 1008}, {1999, 2000}, {2000, 2008}, {2001, 2008}, {5000, 5008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string plain = Pattern(c.plain);
    const std::string expected = ReferenceEncrypt(plain, key);
    ASSERT_EQ(expected.size(), c.encrypted);
    WriteHostFile("C:\\q\\plain", plain);
    for (bool mapped : {true, false}) {
      ASSERT_TRUE(cipher_.FileEncrypt("C:\\q\\plain", "C:\\q\\file.enc", mapped));
      EXPECT_EQ(ReadHostFile("C:\\q\\file.enc"), expected) << "mapped " << mapped;
    }
    EXPECT_EQ(EncryptedBuffer(plain), expected);
    ASSERT_TRUE(cipher_.FileDecrypt("C:\\q\\file.enc", "C:\\q\\back"));
    EXPECT_EQ(ReadHostFile("C:\\q\\back"), plain);
    // Reads the file that EncryptedBuffer left behind just above.
    ASSERT_TRUE(cipher_.FileDecrypt("C:\\q\\buffer.enc", "C:\\q\\back2"));
    EXPECT_EQ(ReadHostFile("C:\\q\\back2"), plain);

    // The memory form decrypts as well.
    std::vector<BYTE> decrypted(expected.size());
    DWORD written = 0;
    // The output buffer is as large as the ciphertext, and the call reports how much of it is
    // plain text: 1008 bytes in give 1000 out.
    ASSERT_TRUE(cipher_.BlockEncryptDecrypt(cipher_.Key(), EncDecUtils::kDecrypt,
                                            reinterpret_cast<const BYTE*>(expected.data()),
                                            static_cast<DWORD>(expected.size()), decrypted.data(), &written));
    EXPECT_EQ(std::string(decrypted.begin(), decrypted.begin() + written), plain);
  }
}

// A wrong key shows itself through the padding at the end of the message, so the phrases and the
// length are fixed to keep the outcome repeatable.
TEST_F(EncDecUtilsTest, ForeignOrDamagedCiphertextFailsYetLeavesTheDestination) {
  const std::string plain = Pattern(1500);
  // Another key, and the key of the whole 66-byte text, which is not the format's.
  for (bool wholeText : {false, true}) {
    WriteHostFile("C:\\q\\foreign.enc",
                  ReferenceEncrypt(plain,
                                   ReferenceKey(wholeText ? kPhrase : "OtherVaultKeys::MakeCipherHolder!", wholeText)));
    EXPECT_FALSE(cipher_.FileDecrypt("C:\\q\\foreign.enc", "C:\\q\\out")) << wholeText;
    EXPECT_TRUE(HostFileExists("C:\\q\\out"));
    // Removed so that the next round has to create its own destination. After a failed decryption
    // this clean-up is the caller's job.
    EXPECT_TRUE(platform::DeleteFile("C:\\q\\out"));
  }
  // A length that is not a multiple of 8.
  std::string truncated = ReferenceEncrypt(plain, ReferenceKey(kPhrase));
  // 1500 bytes encrypt to 1504; one less leaves 187 whole blocks and 7 stray bytes.
  truncated.pop_back();
  WriteHostFile("C:\\q\\cut.enc", truncated);
  EXPECT_FALSE(cipher_.FileDecrypt("C:\\q\\cut.enc", "C:\\q\\out"));
  EXPECT_TRUE(HostFileExists("C:\\q\\out"));

  // The key still works for whole messages afterwards.
  EXPECT_EQ(EncryptedBuffer(plain), ReferenceEncrypt(plain, ReferenceKey(kPhrase)));
}

// The refusals differ in what they leave: an empty source that cannot be mapped still leaves a
// destination, while a missing source creates none.
TEST_F(EncDecUtilsTest, RefusedInputs) {
  WriteHostFile("C:\\q\\empty", "");
  EXPECT_FALSE(cipher_.FileEncrypt("C:\\q\\empty", "C:\\q\\empty.enc", true));  // nothing to map
  EXPECT_TRUE(HostFileExists("C:\\q\\empty.enc"));                              // left for the caller
  EXPECT_FALSE(cipher_.FileEncrypt("C:\\q\\missing", "C:\\q\\x.enc", false));
  EXPECT_FALSE(HostFileExists("C:\\q\\x.enc"));
  EXPECT_FALSE(cipher_.FileEncrypt(nullptr, "C:\\q\\x.enc", false));
  EXPECT_FALSE(cipher_.FileEncrypt("C:\\q\\empty", "", false));
  EXPECT_FALSE(cipher_.FileDecrypt("", "C:\\q\\x"));

  const BYTE byte = 1;
  // A buffer of length zero is refused, although an empty file can be encrypted with ordinary
  // reads.
  EXPECT_FALSE(cipher_.EncryptBuffer(&byte, 0, "C:\\q\\zero.enc"));
  EXPECT_FALSE(cipher_.EncryptBuffer(nullptr, 5, "C:\\q\\zero.enc"));
  EXPECT_FALSE(cipher_.EncryptBuffer(&byte, 1, nullptr));

  // Without a key the call fails before the destination is created, and a refused phrase leaves
  // the key handle at 0.
  EncDecUtils fresh;
  EXPECT_FALSE(fresh.EncryptBuffer(&byte, 1, "C:\\q\\nokey.enc"));
  EXPECT_FALSE(HostFileExists("C:\\q\\nokey.enc"));
  EXPECT_FALSE(fresh.Initialize(nullptr));
  EXPECT_FALSE(fresh.Initialize(""));
  EXPECT_EQ(fresh.Key(), 0u);
}

// Encryption needs 8 bytes more than the 1000-byte chunk for the last padding block; decryption
// never grows its data. Setting up the other direction replaces the buffers without a Release in
// between.
TEST_F(EncDecUtilsTest, BuffersFollowTheDirectionAndReleaseClearsAll) {
  ASSERT_TRUE(cipher_.InitBuffers(EncDecUtils::kEncrypt));
  EXPECT_EQ(cipher_.BlockSize(), 1000u);
  EXPECT_EQ(cipher_.WorkBufferSize(), 1008u);
  ASSERT_TRUE(cipher_.InitBuffers(EncDecUtils::kDecrypt));
  EXPECT_EQ(cipher_.WorkBufferSize(), 1000u);
  // Release drops the key as well as the buffers, so encryption fails afterwards.
  cipher_.Release();
  EXPECT_EQ(cipher_.Key(), 0u);
  EXPECT_EQ(cipher_.BlockSize(), 0u);
  EXPECT_EQ(cipher_.WorkBufferSize(), 0u);
  const BYTE byte = 1;
  EXPECT_FALSE(cipher_.EncryptBuffer(&byte, 1, "C:\\q\\after.enc"));
}

}  // namespace
