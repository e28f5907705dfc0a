// The bzip2 variant of installers: the published block format (Burrows-Wheeler transform,
// move-to-front, Huffman coding, run-length stages) without the stream header and without
// CRCs. A block starts with the 8-bit marker 0x31 and the stream ends with 0x17, both read
// at whatever bit position they fall; then the 24-bit start row follows directly (there is
// no randomisation bit). Every table, count and index is checked before it is used.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "plugins/setupunpack/Decoders.h"

namespace setupunpack {
namespace {

using plugin_limits::kBzip2MaxBlock;
using plugin_limits::kBzip2MaxCodeLength;
using plugin_limits::kBzip2MaxOrigin;
using plugin_limits::kBzip2MaxSelectors;

constexpr std::uint32_t kBlockMarker = 0x31;
constexpr std::uint32_t kEndMarker = 0x17;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;
constexpr int kGroupSize = 50;
constexpr int kFastBits = 10;
constexpr std::size_t kOutPiece = 0x8000;

// Bits, most significant first, pulled from the source as needed.
class BitReader {
 public:
  explicit BitReader(ByteSource& source) : source_(source) {}

  // At least n (<= 32) bits buffered, unless the input ends first.
  bool Fill(int n) {
    while (count_ < n) {
      if (at_ == end_) {
        if (ended_) return false;
        const std::uint8_t* piece = nullptr;
        const std::size_t got = source_.Next(&piece);
        if (got == 0 || piece == nullptr) {
          ended_ = true;
          return false;
        }
        at_ = piece;
        end_ = piece + got;
      }
      // Take whole bytes while they fit in the 64-bit buffer.
      while (count_ <= 56 && at_ != end_) {
        buffer_ = (buffer_ << 8) | *at_++;
        count_ += 8;
      }
    }
    return true;
  }
  bool Get(int n, std::uint32_t& value) {
    if (!Fill(n)) return false;
    value = static_cast<std::uint32_t>((buffer_ >> (count_ - n)) & ((std::uint64_t{1} << n) - 1));
    count_ -= n;
    return true;
  }
  // The next n bits, zero-padded past the input's end; Skip then says whether they were there.
  std::uint32_t Peek(int n) {
    Fill(n);
    if (count_ >= n) return static_cast<std::uint32_t>((buffer_ >> (count_ - n)) & ((std::uint64_t{1} << n) - 1));
    return static_cast<std::uint32_t>((buffer_ << (n - count_)) & ((std::uint64_t{1} << n) - 1));
  }
  bool Skip(int n) {
    if (count_ < n) return false;
    count_ -= n;
    return true;
  }

 private:
  ByteSource& source_;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
  bool ended_ = false;
};

// A canonical Huffman code as bzip2 assigns it: by length, then by symbol.
class HuffmanTable {
 public:
  // False for lengths that do not form a prefix code.
  bool Build(const std::uint8_t* lengths, int alphaSize) {
    std::array<int, kBzip2MaxCodeLength + 2> counts{};
    for (int i = 0; i < alphaSize; ++i) ++counts[lengths[i]];
    // Over-subscribed lengths would give codes that overlap.
    std::uint32_t code = 0;
    for (int len = 1; len <= kBzip2MaxCodeLength; ++len) {
      first_[len] = code;
      count_[len] = static_cast<std::uint32_t>(counts[len]);
      code += static_cast<std::uint32_t>(counts[len]);
      if (code > (std::uint32_t{1} << len)) return false;
      code <<= 1;
    }
    int offset = 0;
    for (int len = 1; len <= kBzip2MaxCodeLength; ++len) {
      offset_[len] = offset;
      offset += counts[len];
    }
    std::array<int, kBzip2MaxCodeLength + 2> next{};
    for (int len = 1; len <= kBzip2MaxCodeLength; ++len) next[len] = offset_[len];
    for (int i = 0; i < alphaSize; ++i) symbols_[next[lengths[i]]++] = static_cast<std::uint16_t>(i);
    // Codes of up to kFastBits bits are looked up in one step.
    fast_.fill(0);
    for (int len = 1; len <= kFastBits; ++len) {
      for (std::uint32_t k = 0; k < count_[len]; ++k) {
        const std::uint32_t c = first_[len] + k;
        const std::uint32_t from = c << (kFastBits - len);
        const std::uint32_t span = std::uint32_t{1} << (kFastBits - len);
        const std::uint16_t entry = static_cast<std::uint16_t>((symbols_[offset_[len] + k] << 5) | len);
        for (std::uint32_t j = 0; j < span; ++j) fast_[from + j] = entry;
      }
    }
    return true;
  }
  // The next symbol, or -1 for bits that are no code or lie past the input's end.
  int Decode(BitReader& bits) const {
    const std::uint32_t peek = bits.Peek(kBzip2MaxCodeLength);
    const std::uint16_t entry = fast_[peek >> (kBzip2MaxCodeLength - kFastBits)];
    if (entry != 0) return bits.Skip(entry & 31) ? entry >> 5 : -1;
    for (int len = kFastBits + 1; len <= kBzip2MaxCodeLength; ++len) {
      const std::uint32_t c = peek >> (kBzip2MaxCodeLength - len);
      if (c - first_[len] < count_[len]) return bits.Skip(len) ? symbols_[offset_[len] + (c - first_[len])] : -1;
    }
    return -1;
  }

 private:
  std::array<std::uint32_t, kBzip2MaxCodeLength + 2> first_{};
  std::array<std::uint32_t, kBzip2MaxCodeLength + 2> count_{};
  std::array<int, kBzip2MaxCodeLength + 2> offset_{};
  std::array<std::uint16_t, kMaxAlpha> symbols_{};
  std::array<std::uint16_t, 1u << kFastBits> fast_{};
};

// Output in pieces of 0x8000 bytes.
class Out {
 public:
  explicit Out(ByteSink& sink) : sink_(sink) {}
  bool Flush() {
    const bool ok = used_ == 0 || sink_.Put(buffer_.data(), used_);
    used_ = 0;
    return ok;
  }
  std::array<std::uint8_t, kOutPiece> buffer_;
  std::size_t used_ = 0;

 private:
  ByteSink& sink_;
};

struct Decoder {
  BitReader bits;
  Out out;
  std::unique_ptr<std::uint32_t[]> tt;
  std::array<std::uint8_t, kBzip2MaxSelectors> selectors{};
  std::array<HuffmanTable, kMaxGroups> tables;

  Decoder(ByteSource& in, ByteSink& sink) : bits(in), out(sink) {}

  // One block after its marker: its bytes go to the output.
  DecodeEnd Block() {
    std::uint32_t origin = 0;
    if (!bits.Get(24, origin)) return DecodeEnd::kInputEnded;
    if (origin > kBzip2MaxOrigin) return DecodeEnd::kDataError;

    // The byte values in use.
    std::uint32_t inUse16 = 0;
    if (!bits.Get(16, inUse16)) return DecodeEnd::kInputEnded;
    std::array<std::uint8_t, 256> seqToUnseq{};
    int nInUse = 0;
    for (int i = 0; i < 16; ++i) {
      if (!(inUse16 & (0x8000u >> i))) continue;
      std::uint32_t bitsIn = 0;
      if (!bits.Get(16, bitsIn)) return DecodeEnd::kInputEnded;
      for (int j = 0; j < 16; ++j)
        if (bitsIn & (0x8000u >> j)) seqToUnseq[nInUse++] = static_cast<std::uint8_t>(i * 16 + j);
    }
    if (nInUse == 0) return DecodeEnd::kDataError;
    const int alphaSize = nInUse + 2;

    // Tables and the selectors that pick one per group of 50 symbols.
    std::uint32_t nGroups = 0;
    std::uint32_t nSelectors = 0;
    if (!bits.Get(3, nGroups) || !bits.Get(15, nSelectors)) return DecodeEnd::kInputEnded;
    if (nGroups < 2 || nGroups > kMaxGroups || nSelectors < 1) return DecodeEnd::kDataError;
    std::array<std::uint8_t, kMaxGroups> mtfGroups{};
    for (std::uint32_t i = 0; i < nGroups; ++i) mtfGroups[i] = static_cast<std::uint8_t>(i);
    for (std::uint32_t i = 0; i < nSelectors; ++i) {
      std::uint32_t j = 0;
      for (;;) {
        std::uint32_t bit = 0;
        if (!bits.Get(1, bit)) return DecodeEnd::kInputEnded;
        if (bit == 0) break;
        if (++j >= nGroups) return DecodeEnd::kDataError;
      }
      // Selectors past the bound are read and dropped, as the published decoder does.
      if (i < kBzip2MaxSelectors) {
        const std::uint8_t v = mtfGroups[j];
        for (; j > 0; --j) mtfGroups[j] = mtfGroups[j - 1];
        mtfGroups[0] = v;
        selectors[i] = v;
      }
    }
    nSelectors = std::min<std::uint32_t>(nSelectors, kBzip2MaxSelectors);
    for (std::uint32_t t = 0; t < nGroups; ++t) {
      std::array<std::uint8_t, kMaxAlpha> lengths{};
      std::uint32_t current = 0;
      if (!bits.Get(5, current)) return DecodeEnd::kInputEnded;
      for (int i = 0; i < alphaSize; ++i) {
        for (;;) {
          if (current < 1 || current > static_cast<std::uint32_t>(kBzip2MaxCodeLength)) return DecodeEnd::kDataError;
          std::uint32_t bit = 0;
          if (!bits.Get(1, bit)) return DecodeEnd::kInputEnded;
          if (bit == 0) break;
          if (!bits.Get(1, bit)) return DecodeEnd::kInputEnded;
          current = bit == 0 ? current + 1 : current - 1;
        }
        lengths[i] = static_cast<std::uint8_t>(current);
      }
      if (!tables[t].Build(lengths.data(), alphaSize)) return DecodeEnd::kDataError;
    }

    // Move-to-front values with their zero runs, into tt's low bytes.
    const int endOfBlock = nInUse + 1;
    std::array<std::uint32_t, 256> counts{};
    std::array<std::uint8_t, 256> mtf{};
    for (int i = 0; i < 256; ++i) mtf[i] = static_cast<std::uint8_t>(i);
    std::uint32_t nblock = 0;
    std::uint32_t group = 0;
    int groupLeft = 0;
    const HuffmanTable* table = nullptr;
    auto next = [&]() -> int {
      if (groupLeft == 0) {
        if (group >= nSelectors) return -2;
        table = &tables[selectors[group++]];
        groupLeft = kGroupSize;
      }
      --groupLeft;
      return table->Decode(bits);
    };
    int sym = next();
    for (;;) {
      if (sym < 0) return sym == -2 ? DecodeEnd::kDataError : DecodeEnd::kInputEnded;
      if (sym == endOfBlock) break;
      if (sym <= 1) {
        // A run of the front value: RUNA and RUNB digits of a bijective base-2 count.
        std::uint32_t run = 0;
        std::uint32_t weight = 1;
        do {
          if (weight > kBzip2MaxBlock) return DecodeEnd::kDataError;
          run += weight << sym;
          weight <<= 1;
          sym = next();
          if (sym < 0) return sym == -2 ? DecodeEnd::kDataError : DecodeEnd::kInputEnded;
        } while (sym <= 1);
        if (run > kBzip2MaxBlock - nblock) return DecodeEnd::kDataError;
        const std::uint8_t value = seqToUnseq[mtf[0]];
        counts[value] += run;
        for (std::uint32_t k = 0; k < run; ++k) tt[nblock++] = value;
        continue;
      }
      if (nblock >= kBzip2MaxBlock) return DecodeEnd::kDataError;
      const int index = sym - 1;
      const std::uint8_t v = mtf[index];
      std::memmove(&mtf[1], &mtf[0], static_cast<std::size_t>(index));
      mtf[0] = v;
      const std::uint8_t value = seqToUnseq[v];
      ++counts[value];
      tt[nblock++] = value;
      sym = next();
    }
    if (origin >= nblock) return DecodeEnd::kDataError;

    // Inverse transform: each entry's high 24 bits point to the row that follows it.
    std::array<std::uint32_t, 257> start{};
    for (int i = 0; i < 256; ++i) start[i + 1] = start[i] + counts[i];
    for (std::uint32_t i = 0; i < nblock; ++i) {
      const std::uint8_t value = static_cast<std::uint8_t>(tt[i] & 0xFF);
      tt[start[value]++] |= i << 8;
    }

    // Undo the first run-length stage: four equal bytes are followed by a repeat count.
    std::uint32_t pos = tt[origin] >> 8;
    int run = 0;
    int last = -1;
    std::uint8_t* buffer = out.buffer_.data();
    std::size_t used = out.used_;
    for (std::uint32_t k = 0; k < nblock; ++k) {
      pos = tt[pos];
      const std::uint8_t ch = static_cast<std::uint8_t>(pos & 0xFF);
      pos >>= 8;
      if (run == 4) {
        std::size_t repeat = ch;
        while (repeat > 0) {
          const std::size_t n = std::min(repeat, kOutPiece - used);
          std::memset(buffer + used, last, n);
          used += n;
          repeat -= n;
          if (used == kOutPiece) {
            out.used_ = used;
            if (!out.Flush()) return DecodeEnd::kStopped;
            used = 0;
          }
        }
        run = 0;
        continue;
      }
      if (ch == last) {
        ++run;
      } else {
        last = ch;
        run = 1;
      }
      buffer[used++] = ch;
      if (used == kOutPiece) {
        out.used_ = used;
        if (!out.Flush()) return DecodeEnd::kStopped;
        used = 0;
      }
    }
    out.used_ = used;
    return DecodeEnd::kEnd;
  }

  DecodeEnd Run() {
    tt.reset(new (std::nothrow) std::uint32_t[kBzip2MaxBlock]);
    if (tt == nullptr) return DecodeEnd::kDataError;
    for (;;) {
      std::uint32_t marker = 0;
      if (!bits.Get(8, marker)) return DecodeEnd::kInputEnded;
      if (marker == kEndMarker) return out.Flush() ? DecodeEnd::kEnd : DecodeEnd::kStopped;
      if (marker != kBlockMarker) return DecodeEnd::kDataError;
      const DecodeEnd end = Block();
      if (end != DecodeEnd::kEnd) return end;
    }
  }
};

}  // namespace

DecodeEnd DecodeBzip2Variant(ByteSource& in, ByteSink& out) {
  auto decoder = std::make_unique<Decoder>(in, out);
  return decoder->Run();
}

}  // namespace setupunpack
