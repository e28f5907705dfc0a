#include "plugins/setupunpack/NsisInstaller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "plugins/frame/Diagnostics.h"
#include "plugins/frame/File.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/frame/TempFiles.h"

namespace setupunpack {
namespace {

constexpr std::uint64_t kFirstCandidate = 0x4000;
constexpr std::uint64_t kCandidateStep = 512;
constexpr std::uint64_t kFirstHeaderSize = 28;
// The signature lies 4 bytes into the first header: EF BE AD DE "NullsoftInst".
constexpr std::uint8_t kSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                         's',  'o',  'f',  't',  'I', 'n', 's', 't'};
constexpr std::uint32_t kCompressedBit = 0x80000000u;
constexpr std::size_t kCopyStep = 4096;
constexpr std::size_t kInputPiece = std::size_t{1} << 20;

// Reads exactly `size` bytes at `offset`.
bool ReadAt(cAbstractStream& stream, std::uint64_t offset, void* buffer, std::uint32_t size) {
  if (stream.seek(static_cast<std::int64_t>(offset), 0) != STAT_OK) return false;
  if (stream.tell() != static_cast<std::int64_t>(offset)) return false;
  ArchCount got{};
  return stream.read(buffer, size, 0, &got) == STAT_OK && CountValue(got) == size;
}

bool ReadWord(cAbstractStream& stream, std::uint64_t offset, std::uint32_t& word) {
  std::uint8_t b[4];
  if (!ReadAt(stream, offset, b, 4)) return false;
  word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  return true;
}

// A temporary file, read and written through one open; others may read it.
constexpr std::uint32_t kTempMode = FIO_MODE_READ | FIO_MODE_WRITE | FIO_SHARE_READ;

// Empties a stream that is open for writing.
bool Empty(cAbstractStream& target) { return target.seek(0, 0) == STAT_OK && target.truncate() == STAT_OK; }

char16_t* MakeTemp(const char16_t* prefix) {
  std::uint32_t capacity = 0;
  return ublGenTempW(u"", &capacity, prefix, u"TEMP");
}

void DropTemp(char16_t*& name) {
  if (name == nullptr) return;
  ublRemoveFile(name);
  delete[] name;
  name = nullptr;
}

}  // namespace

cNsisInstaller::cNsisInstaller(cAbstractStream& input, const InstallerCaps& caps) : caps_(caps) {
  itemTempName_ = MakeTemp(u"SETUPUNPACK");
  if (itemTempName_ == nullptr) {
    openStatus_ = STAT_FATAL_NO_TEMP;
    return;
  }
  // The temporary files stay open from when they are empty to the end: an open of one
  // holding a threat would be real-time protection's, which refuses it, and the member
  // would be lost.
  itemStream_ = std::make_unique<cFileStream>(itemTempName_);
  if (itemStream_->open(kTempMode, 0) != STAT_OK) {
    openStatus_ = STAT_FATAL_NO_TEMP;
    return;
  }
  if (!CopyInput(input) || !FindFirstHeader()) return;
  std::uint32_t total = 0;
  if (!ReadWord(*dataStream_, ofsFirstBlock_ - 4, total)) return;
  // The data runs from the first header's start; a length that claims more than there is
  // ends at the data's end, one that ends inside the first header is no installer.
  const std::uint64_t headerStart = ofsFirstBlock_ - kFirstHeaderSize;
  if (total < kFirstHeaderSize) return;
  dataEnd_ = std::min<std::uint64_t>(headerStart + total, dataSize_);
  // Data that ends before the first header says it does was cut: the block it cut, or the
  // next one when it cut between blocks, is a member that cannot be read, never left out.
  blockCount_ = CountBlocks(headerStart + total > dataSize_);
  if (blockCount_ >= 2) {
    isValid_ = true;
  } else {
    WX_ASSERT("cNsisInstaller::cNsisInstaller", ofsCurBlock_ == ofsFirstBlock_);
    isValid_ = DecodeSolid();
  }
  if (!isValid_) return;
  openStatus_ = STAT_OK;
  extractBlock(itemStream_.get());
}

cNsisInstaller::~cNsisInstaller() {
  dataStream_.reset();
  itemStream_.reset();
  DropTemp(solidTempName_);
  DropTemp(itemTempName_);
}

bool cNsisInstaller::CopyInput(cAbstractStream& input) {
  const std::int64_t position = input.tell();
  const std::int64_t length = input.length();
  if (position < 0 || length <= position) return false;
  const std::uint64_t count = static_cast<std::uint64_t>(length - position);
  if (count > caps_.input) {
    openStatus_ = STAT_FATAL_LIMIT;
    return false;
  }
  auto copy = std::make_unique<cMemoryStream>(count, kMemoryBufferStep);
  if (copy->ctorStat() != STAT_OK || copy->open(FIO_MODE_READ | FIO_MODE_WRITE, 0) != STAT_OK) return false;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, kInputPiece)));
  std::uint64_t left = count;
  while (left > 0) {
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, piece.size()));
    ArchCount got{};
    input.read(piece.data(), want, 0, &got);
    const std::uint64_t n = std::min<std::uint64_t>(CountValue(got), want);
    if (n == 0) return false;
    ArchCount put{};
    if (copy->write(piece.data(), static_cast<std::uint32_t>(n), 0, &put) != STAT_OK || CountValue(put) != n)
      return false;
    left -= n;
  }
  dataStream_ = std::move(copy);
  dataSize_ = dataEnd_ = count;
  return true;
}

bool cNsisInstaller::FindFirstHeader() {
  for (std::uint64_t candidate = kFirstCandidate;; candidate += kCandidateStep) {
    const std::uint64_t signature = candidate + 4;
    std::uint8_t bytes[sizeof kSignature];
    if (signature > dataSize_ || sizeof kSignature > dataSize_ - signature) return false;
    if (!ReadAt(*dataStream_, signature, bytes, sizeof bytes)) return false;
    if (std::memcmp(bytes, kSignature, sizeof kSignature) == 0) {
      if (kFirstHeaderSize > dataSize_ - candidate) return false;
      ofsFirstBlock_ = ofsCurBlock_ = candidate + kFirstHeaderSize;
      return true;
    }
    // Every candidate whose first header fits is tried: one that must lie 1020 bytes
    // before the end would let a small installer pass unread.
  }
}

std::uint32_t cNsisInstaller::CountBlocks(bool cut) {
  std::uint32_t count = 0;
  std::uint64_t position = ofsFirstBlock_;
  while (count < plugin_limits::kNsisMaxBlocks) {
    std::uint32_t word = 0;
    if (position > dataEnd_ || 4 > dataEnd_ - position || !ReadWord(*dataStream_, position, word) ||
        (word & ~kCompressedBit) > dataEnd_ - position - 4) {
      if (cut) ++count;
      break;
    }
    position += 4 + (word & ~kCompressedBit);
    ++count;
  }
  return count;
}

bool cNsisInstaller::DecodeSolid() {
  bool limitHit = false;
  bool noTemp = false;
  for (std::uint32_t method : {kMethodDeflate, kMethodBzip2, kMethodLzma}) {
    method_ = method;
    solidTempName_ = MakeTemp(u"V_SETUPUNPACK");
    if (solidTempName_ == nullptr) {
      noTemp = true;
      continue;
    }
    std::unique_ptr<cAbstractStream> solid = std::make_unique<cFileStream>(solidTempName_);
    if (solid->open(kTempMode | FIO_MODE_TRUNCATE, 128) == STAT_OK &&
        dataStream_->seek(static_cast<std::int64_t>(ofsCurBlock_), 0) == STAT_OK) {
      Caps caps;
      caps.bytes = caps_.installer;
      caps.ratio = caps_.ratio;
      caps.ratioFloor = caps_.ratioFloor;
      const std::uint32_t status = DecodeWith(method, *dataStream_, dataEnd_ - ofsCurBlock_, *solid, caps);
      limitHit = limitHit || status == STAT_FATAL_LIMIT;
      if (status == STAT_OK && solid->seek(0, 0) == STAT_OK) {
        // The decompressed stream holds the blocks, all stored; it replaces the copy.
        std::unique_ptr<cAbstractStream> copy = std::move(dataStream_);
        dataStream_ = std::move(solid);
        const std::int64_t length = dataStream_->length();
        dataSize_ = dataEnd_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        ofsFirstBlock_ = ofsCurBlock_ = 0;
        blockCount_ = CountBlocks(false);
        if (blockCount_ >= 2) {
          isSolid_ = true;
          return true;
        }
        solid = std::move(dataStream_);
        dataStream_ = std::move(copy);
        dataSize_ = dataEnd_ = static_cast<std::uint64_t>(dataStream_->length());
        // Back to the data as the first header gave it.
        FindFirstHeader();
        std::uint32_t total = 0;
        ReadWord(*dataStream_, ofsFirstBlock_ - 4, total);
        dataEnd_ = std::min<std::uint64_t>(ofsFirstBlock_ - kFirstHeaderSize + total, dataSize_);
      }
    }
    solid.reset();
    DropTemp(solidTempName_);
  }
  method_ = kMethodNone;
  if (limitHit) openStatus_ = STAT_FATAL_LIMIT;
  if (noTemp) openStatus_ = STAT_FATAL_NO_TEMP;
  return false;
}

std::uint32_t cNsisInstaller::decodeBlock(cAbstractStream& target, std::uint64_t compressedSize) {
  const std::int64_t start = dataStream_->tell();
  Caps caps;
  caps.bytes = std::min(caps_.member, caps_.installer - std::min(caps_.installer, extracted_));
  caps.ratio = caps_.ratio;
  caps.ratioFloor = caps_.ratioFloor;
  for (std::uint32_t method : {kMethodDeflate, kMethodBzip2, kMethodLzma}) {
    if (method_ != kMethodUnknown && method_ != method) continue;
    // Every attempt starts from the block's start and an empty target.
    if (dataStream_->seek(start, 0) != STAT_OK || !Empty(target)) return STAT_FAILED;
    const std::uint32_t status = DecodeWith(method, *dataStream_, compressedSize, target, caps);
    if (status == STAT_OK || status == STAT_FATAL_LIMIT) {
      // Only the right method gets far enough to hit a bound.
      method_ = method;
      return status;
    }
  }
  if (method_ == kMethodUnknown) method_ = kMethodNone;
  return STAT_FAILED;
}

std::uint32_t cNsisInstaller::extractBlock(cAbstractStream* target) {
  if (target == nullptr || !Empty(*target)) return STAT_BAD_ARGUMENT;
  std::uint32_t result = STAT_FAILED;
  std::uint32_t word = 0;
  // A block that runs past the data (one that was cut) fails whole.
  if (ofsCurBlock_ <= dataEnd_ && 4 <= dataEnd_ - ofsCurBlock_ && ReadWord(*dataStream_, ofsCurBlock_, word) &&
      (word & ~kCompressedBit) <= dataEnd_ - ofsCurBlock_ - 4) {
    const std::uint64_t length = word & ~kCompressedBit;
    if ((word & kCompressedBit) != 0) {
      result = method_ == kMethodNone ? STAT_FAILED : decodeBlock(*target, length);
    } else if (length > std::min(caps_.member, caps_.installer - std::min(caps_.installer, extracted_))) {
      result = STAT_FATAL_LIMIT;
    } else {
      result = STAT_OK;
      std::uint8_t step[kCopyStep];
      for (std::uint64_t left = length; left > 0 && result == STAT_OK;) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyStep));
        ArchCount got{};
        ArchCount put{};
        if (dataStream_->read(step, n, 0, &got) != STAT_OK || CountValue(got) != n ||
            target->write(step, n, 0, &put) != STAT_OK || CountValue(put) != n)
          result = STAT_FAILED;
        left -= n;
      }
    }
  }
  if (result != STAT_OK && result != STAT_FATAL_LIMIT) result = STAT_FAILED;
  // A failed block leaves nothing behind: no partial member, no filled disk.
  if (result != STAT_OK) Empty(*target);
  const std::int64_t length = target->length();
  itemSize_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  extracted_ += itemSize_;
  SetName();
  itemFailed_ = result != STAT_OK;
  itemStatus_ = result;
  return result;
}

void cNsisInstaller::SetName() {
  char name[sizeof itemName_ / sizeof itemName_[0]];
  if (currentIndex_ == 0)
    std::snprintf(name, sizeof name, "NSIS_HEADER_BLOCKS");
  else
    std::snprintf(name, sizeof name, "EmbeddedItem_%.8x", currentIndex_);
  std::size_t i = 0;
  for (; name[i] != 0; ++i) itemName_[i] = static_cast<char16_t>(name[i]);
  itemName_[i] = 0;
}

std::uint32_t cNsisInstaller::nextBlock() {
  if (currentIndex_ + 1 >= blockCount_) return STAT_NO_MORE_ITEMS;
  ++currentIndex_;
  std::uint32_t word = 0;
  if (!ReadWord(*dataStream_, ofsCurBlock_, word)) return STAT_FAILED;
  ofsCurBlock_ += 4 + (word & ~kCompressedBit);
  const std::uint32_t status = extractBlock(itemStream_.get());
  return status == STAT_OK ? STAT_OK : status == STAT_BAD_ARGUMENT ? STAT_BAD_ARGUMENT : STAT_FAILED;
}

std::uint32_t cNsisInstaller::readItem(void* buffer, std::uint64_t size, std::uint64_t* moved) {
  *moved = 0;
  if (itemFailed_) return itemStatus_;
  if (size == 0 || itemSize_ == 0) return STAT_OK;
  std::uint32_t status = itemStream_->seek(0, 0);
  if (status == STAT_OK) {
    const std::uint64_t want = std::min(size, itemSize_);
    ArchCount got{};
    status = itemStream_->read(buffer, static_cast<std::uint32_t>(want), static_cast<std::uint32_t>(want >> 32), &got);
    *moved = CountValue(got);
  }
  return status;
}

std::uint32_t cNsisInstaller::copyItem(cAbstractStream& target, std::uint64_t* moved) {
  *moved = 0;
  if (itemFailed_) return itemStatus_;
  if (itemStream_->seek(0, 0) != STAT_OK) return STAT_FAILED;
  std::uint8_t step[kCopyStep];
  for (std::uint64_t left = itemSize_; left > 0;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyStep));
    ArchCount got{};
    ArchCount put{};
    if (itemStream_->read(step, n, 0, &got) != STAT_OK || CountValue(got) != n ||
        target.write(step, n, 0, &put) != STAT_OK || CountValue(put) != n)
      return STAT_FAILED;
    left -= n;
    *moved += n;
  }
  return STAT_OK;
}

}  // namespace setupunpack
