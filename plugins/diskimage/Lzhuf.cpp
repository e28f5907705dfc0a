#include "plugins/diskimage/Lzhuf.h"

#include <cstring>

namespace diskimage {
namespace {

// Upper position bits by the first byte read: runs of 32, 16 x3, 8 x8, 4 x12, 2 x24, 1 x16
// entries, with code lengths 3 to 8.
struct PositionTables {
  std::uint8_t code[256];
  std::uint8_t len[256];
  PositionTables() {
    const struct {
      int values, each, length;
    } groups[] = {{1, 32, 3}, {3, 16, 4}, {8, 8, 5}, {12, 4, 6}, {24, 2, 7}, {16, 1, 8}};
    int index = 0;
    int value = 0;
    for (const auto& g : groups) {
      for (int v = 0; v < g.values; ++v, ++value) {
        for (int e = 0; e < g.each; ++e, ++index) {
          code[index] = static_cast<std::uint8_t>(value);
          len[index] = static_cast<std::uint8_t>(g.length);
        }
      }
    }
  }
};

const PositionTables& Tables() {
  static const PositionTables tables;
  return tables;
}

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // -1 once the input is used up.
  int Bit() {
    if (bit_ == 0) {
      if (pos_ >= size_) return -1;
      current_ = data_[pos_++];
      bit_ = 8;
    }
    --bit_;
    return (current_ >> bit_) & 1;
  }
  int Bits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const int b = Bit();
      if (b < 0) return -1;
      value = (value << 1) | b;
    }
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint8_t current_ = 0;
  int bit_ = 0;
};

}  // namespace

std::uint8_t LzhufModel::DCode(int byte) { return Tables().code[byte & 0xFF]; }
std::uint8_t LzhufModel::DLen(int byte) { return Tables().len[byte & 0xFF]; }

LzhufModel::LzhufModel() {
  for (int i = 0; i < kChars; ++i) {
    freq[i] = 1;
    son[i] = i + kTable;
    parent[i + kTable] = i;
  }
  for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
    freq[j] = freq[i] + freq[i + 1];
    son[j] = i;
    parent[i] = parent[i + 1] = j;
  }
  freq[kTable] = 0xFFFF;
  parent[kRoot] = 0;
}

void LzhufModel::Rebuild() {
  // Collect the leaves with halved counts, then rebuild the inner nodes in order.
  int j = 0;
  for (int i = 0; i < kTable; ++i) {
    if (son[i] >= kTable) {
      freq[j] = (freq[i] + 1) / 2;
      son[j] = son[i];
      ++j;
    }
  }
  for (int i = 0, n = kChars; n < kTable; i += 2, ++n) {
    const unsigned f = freq[i] + freq[i + 1];
    freq[n] = f;
    int k = n - 1;
    while (f < freq[k]) --k;
    ++k;
    const std::size_t moved = static_cast<std::size_t>(n - k);
    std::memmove(&freq[k + 1], &freq[k], moved * sizeof freq[0]);
    freq[k] = f;
    std::memmove(&son[k + 1], &son[k], moved * sizeof son[0]);
    son[k] = i;
  }
  for (int i = 0; i < kTable; ++i) {
    const int k = son[i];
    if (k >= kTable) {
      parent[k] = i;
    } else {
      parent[k] = parent[k + 1] = i;
    }
  }
}

void LzhufModel::Update(int symbol) {
  if (freq[kRoot] == kMaxFreq) Rebuild();
  int c = parent[symbol + kTable];
  do {
    const unsigned k = ++freq[c];
    int l = c + 1;
    if (k > freq[l]) {
      while (k > freq[++l]) {
      }
      --l;
      freq[c] = freq[l];
      freq[l] = k;
      const int i = son[c];
      parent[i] = l;
      if (i < kTable) parent[i + 1] = l;
      const int j = son[l];
      son[l] = i;
      parent[j] = c;
      if (j < kTable) parent[j + 1] = c;
      son[c] = j;
      c = l;
    }
  } while ((c = parent[c]) != 0);
}

std::vector<std::uint8_t> LzhufDecode(const std::uint8_t* input, std::size_t size, std::size_t maxOutput) {
  std::vector<std::uint8_t> out;
  if (input == nullptr || maxOutput == 0) return out;
  LzhufModel model;
  BitReader bits(input, size);
  std::uint8_t ring[LzhufModel::kRing];
  std::memset(ring, ' ', LzhufModel::kRing - LzhufModel::kMaxMatch);
  std::memset(ring + LzhufModel::kRing - LzhufModel::kMaxMatch, 0, LzhufModel::kMaxMatch);
  int r = LzhufModel::kRing - LzhufModel::kMaxMatch;
  constexpr int kMask = LzhufModel::kRing - 1;
  while (out.size() < maxOutput) {
    // The symbol: walk from the root down, one bit a level.
    int c = model.son[LzhufModel::kRoot];
    bool ended = false;
    while (c < LzhufModel::kTable) {
      const int b = bits.Bit();
      if (b < 0) {
        ended = true;
        break;
      }
      c = model.son[c + b];
    }
    if (ended) break;
    c -= LzhufModel::kTable;
    model.Update(c);
    if (c < 256) {
      out.push_back(static_cast<std::uint8_t>(c));
      ring[r] = static_cast<std::uint8_t>(c);
      r = (r + 1) & kMask;
      continue;
    }
    int first = bits.Bits(8);
    if (first < 0) break;
    const int high = LzhufModel::DCode(first) << 6;
    int extra = LzhufModel::DLen(first) - 2;
    int low = first;
    while (extra-- > 0) {
      const int b = bits.Bit();
      if (b < 0) {
        ended = true;
        break;
      }
      low = (low << 1) | b;
    }
    if (ended) break;
    const int position = high | (low & 0x3F);
    const int from = (r - position - 1) & kMask;
    const int length = c - 255 + LzhufModel::kThreshold;
    for (int k = 0; k < length && out.size() < maxOutput; ++k) {
      const std::uint8_t byte = ring[(from + k) & kMask];
      out.push_back(byte);
      ring[r] = byte;
      r = (r + 1) & kMask;
    }
  }
  return out;
}

}  // namespace diskimage
