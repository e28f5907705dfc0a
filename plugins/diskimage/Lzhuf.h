// LZHUF: adaptive Huffman coding over an LZSS ring buffer, as advanced-compression
// images store everything after their header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace diskimage {

// Decodes input until it is used up or maxOutput bytes were written; never writes more.
std::vector<std::uint8_t> LzhufDecode(const std::uint8_t* input, std::size_t size, std::size_t maxOutput);

// The model both directions share: the adaptive tree and the position tables.
class LzhufModel {
 public:
  static constexpr int kRing = 4096;
  static constexpr int kMaxMatch = 60;
  static constexpr int kThreshold = 2;
  static constexpr int kChars = 256 - kThreshold + kMaxMatch;  // 314
  static constexpr int kTable = kChars * 2 - 1;                // 627
  static constexpr int kRoot = kTable - 1;
  static constexpr unsigned kMaxFreq = 0x8000;

  LzhufModel();
  void Update(int symbol);
  // Position tables: the code of an upper 6-bit position value and its length.
  static std::uint8_t DCode(int byte);
  static std::uint8_t DLen(int byte);

  unsigned freq[kTable + 1];
  int parent[kTable + kChars];
  int son[kTable];

 private:
  void Rebuild();
};

}  // namespace diskimage
