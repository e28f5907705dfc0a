#include "plugins/diskimage/TeledReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugins/Limits.h"
#include "plugins/diskimage/Lzhuf.h"

namespace diskimage {
namespace {

constexpr std::size_t kHeader = 12;

// A cursor that never reads past its end.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Skip(std::size_t n) {
    if (n > size_ - pos_) return false;
    pos_ += n;
    return true;
  }
  bool Byte(std::uint8_t& b) {
    if (pos_ >= size_) return false;
    b = data_[pos_++];
    return true;
  }
  bool Word(std::uint16_t& w) {
    std::uint8_t lo = 0, hi = 0;
    if (!Byte(lo) || !Byte(hi)) return false;
    w = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
  }
  const std::uint8_t* Take(std::size_t n) {
    if (n > size_ - pos_) return nullptr;
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Fills the sector from its data block by the encoding; every write stays inside the
// sector and every read inside the block, and each loop stops when either runs out.
void Fill(std::uint8_t encoding, const std::uint8_t* block, std::size_t blockSize, BootSector& sector) {
  Cursor in(block, blockSize);
  std::uint8_t* out = sector.bytes;
  const std::size_t total = sector.length;
  std::size_t at = 0;
  switch (encoding) {
    case 0: std::memcpy(out, block, std::min(blockSize, total)); break;
    case 1:
      while (at < total) {
        std::uint16_t count = 0;
        const std::uint8_t* pattern = nullptr;
        if (!in.Word(count) || (pattern = in.Take(2)) == nullptr) break;
        for (std::uint32_t i = 0; i < count && at < total; ++i) {
          out[at++] = pattern[0];
          if (at < total) out[at++] = pattern[1];
        }
      }
      break;
    case 2:
      while (at < total) {
        std::uint8_t kind = 0, second = 0;
        if (!in.Byte(kind) || !in.Byte(second)) break;
        if (kind == 0) {
          const std::size_t n = std::min<std::size_t>(second, in.Left());
          const std::uint8_t* literal = in.Take(n);
          const std::size_t copy = std::min(n, total - at);
          std::memcpy(out + at, literal, copy);
          at += copy;
          if (n < second) break;
        } else {
          // A pattern longer than the block or the sector cannot be whole: stop there.
          if (kind >= 16) break;
          const std::size_t patternSize = std::size_t{1} << kind;
          const std::uint8_t* pattern = in.Take(patternSize);
          if (pattern == nullptr) break;
          for (std::uint32_t r = 0; r < second && at < total; ++r) {
            const std::size_t copy = std::min(patternSize, total - at);
            std::memcpy(out + at, pattern, copy);
            at += copy;
          }
        }
      }
      break;
    default: break;  // accepted, left empty
  }
}

std::uint32_t ParseBody(Cursor& in, bool hasComment, BootSector& sector) {
  if (hasComment) {
    std::uint16_t crc = 0, length = 0;
    if (!in.Word(crc) || !in.Word(length) || !in.Skip(6) || !in.Skip(length)) return STAT_NOT_THIS_FORMAT;
  }
  std::uint8_t sectors = 0, cylinder = 0, head = 0, crc = 0;
  if (!in.Byte(sectors) || !in.Byte(cylinder) || !in.Byte(head) || !in.Byte(crc)) return STAT_NOT_THIS_FORMAT;
  if (cylinder != 0 || head != 0) return STAT_NOT_THIS_FORMAT;
  std::uint8_t sCylinder = 0, sHead = 0, number = 0, sizeCode = 0, flags = 0, sCrc = 0;
  if (!in.Byte(sCylinder) || !in.Byte(sHead) || !in.Byte(number) || !in.Byte(sizeCode) || !in.Byte(flags) ||
      !in.Byte(sCrc))
    return STAT_NOT_THIS_FORMAT;
  if (sCylinder != 0 || sHead != 0 || number != 1) return STAT_NOT_THIS_FORMAT;
  // Codes above 3 would exceed the kept sector (and past 24 the shift itself).
  sector.length = sizeCode > 3 ? plugin_limits::kTeledMaxSector : 128u << sizeCode;
  std::uint16_t blockLength = 0;
  std::uint8_t encoding = 0;
  // The block length counts the encoding byte.
  if (!in.Word(blockLength) || blockLength == 0 || !in.Byte(encoding)) return STAT_NOT_THIS_FORMAT;
  const std::uint8_t* block = in.Take(blockLength - 1u);
  if (block == nullptr) return STAT_NOT_THIS_FORMAT;
  Fill(encoding, block, blockLength - 1u, sector);
  return STAT_OK;
}

}  // namespace

std::uint32_t ParseTeledisk(const std::uint8_t* data, std::size_t size, BootSector& sector) {
  sector = BootSector{};
  if (data == nullptr || size < kHeader) return STAT_NOT_THIS_FORMAT;
  if ((data[0] | 0x20) != 't' || (data[1] | 0x20) != 'd' || data[2] != 0) return STAT_NOT_THIS_FORMAT;
  const bool hasComment = (data[7] & 0x80) != 0;
  std::uint32_t status = STAT_NOT_THIS_FORMAT;
  if (data[0] == 't') {
    std::vector<std::uint8_t> plain;
    try {
      plain = LzhufDecode(data + kHeader, size - kHeader, plugin_limits::kTeledMaxNeeded);
    } catch (const std::bad_alloc&) {
      return STAT_NOT_THIS_FORMAT;
    }
    Cursor in(plain.data(), plain.size());
    status = ParseBody(in, hasComment, sector);
  } else {
    Cursor in(data + kHeader, size - kHeader);
    status = ParseBody(in, hasComment, sector);
  }
  if (status != STAT_OK) sector = BootSector{};
  return status;
}

std::uint32_t ReadTeledisk(cAbstractStream& stream, BootSector& sector) {
  const std::int64_t position = stream.tell();
  const std::int64_t length = stream.length();
  if (position < 0 || length < position) return STAT_NOT_THIS_FORMAT;
  std::uint8_t header[kHeader];
  ArchCount got{};
  if (stream.read(header, kHeader, 0, &got) != STAT_OK || CountValue(got) != kHeader) return STAT_NOT_THIS_FORMAT;
  // Refused on its signature before anything more is read.
  if ((header[0] | 0x20) != 't' || (header[1] | 0x20) != 'd' || header[2] != 0) return STAT_NOT_THIS_FORMAT;
  // Only what the boot sector can need is read, never the whole image.
  const std::uint64_t rest = static_cast<std::uint64_t>(length - position) - kHeader;
  const std::uint64_t want =
      std::min(rest, header[0] == 't' ? plugin_limits::kTeledMaxCompressedInput : plugin_limits::kTeledMaxNeeded);
  std::vector<std::uint8_t> data;
  try {
    data.resize(kHeader + want);
  } catch (const std::bad_alloc&) {
    return STAT_NOT_THIS_FORMAT;
  }
  std::memcpy(data.data(), header, kHeader);
  std::uint64_t have = 0;
  while (have < want) {
    ArchCount n{};
    const std::uint32_t stat =
        stream.read(data.data() + kHeader + have, static_cast<std::uint32_t>(want - have), 0, &n);
    if (CountValue(n) == 0 || RSLT_IS_FATAL(stat)) break;
    have += CountValue(n);
  }
  data.resize(kHeader + have);
  return ParseTeledisk(data.data(), data.size(), sector);
}

}  // namespace diskimage
