// Whole-content digests and their hex texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lurca {

std::string Md5Of(std::string_view bytes);     // 16 raw bytes
std::string Sha256Of(std::string_view bytes);  // 32 raw bytes
std::string ToHex(std::string_view raw);       // lower case
// False unless text is exactly 2 * size hex digits.
bool FromHex(std::string_view text, std::size_t size, std::string& raw);

// SHA-256 of bytes handed over in pieces, so a file is digested as it is read and never
// held whole.
class Sha256Digest {
 public:
  void Update(std::string_view bytes);
  std::string Final();  // 32 raw bytes; the digest is spent

 private:
  void Compress(const unsigned char* blocks, std::size_t count);
  void CompressOne(const unsigned char* block);

  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace lurca
