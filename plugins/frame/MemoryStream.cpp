#include "plugins/frame/MemoryStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/text.h"
#include "plugins/frame/Diagnostics.h"
#include "plugins/frame/Rounding.h"

namespace {

constexpr std::uint64_t kNegative = std::uint64_t{1} << 63;
constexpr std::uint64_t kMaxCopyCount = 0x6400001;

std::uint8_t* AllocateZeroed(std::uint64_t size) {
  if (size == 0) return nullptr;
  return new (std::nothrow) std::uint8_t[size]();
}

std::uint64_t Join(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

}  // namespace

// ---- cMemoryBuffer ----

cMemoryBuffer::cMemoryBuffer() = default;

cMemoryBuffer::cMemoryBuffer(std::uint64_t size, void* reservation, std::uint64_t step, std::uint64_t maximum)
    : step_(step == std::numeric_limits<std::uint64_t>::max() ? kMemoryBufferStep : step),
      maximum_(maximum),
      mBaseAddress(nullptr) {
  (void)reservation;
  growable_ = step_ != 0;
  if (size > maximum_) {
    status_ = STAT_FATAL_TOO_LARGE;
    return;
  }
  if (step_ > maximum_) {
    status_ = STAT_FATAL_BAD_ARGUMENT;
    return;
  }
  if (size == 0) return;
  data_ = AllocateZeroed(size);
  if (data_ == nullptr) {
    status_ = STAT_FATAL_NO_MEMORY;
    return;
  }
  size_ = size;
}

cMemoryBuffer::cMemoryBuffer(void* data, std::uint64_t size, std::uint32_t method) {
  if (data == nullptr) {
    status_ = STAT_FATAL_BAD_ARGUMENT;
    return;
  }
  switch (method) {
    case 0:
      data_ = static_cast<std::uint8_t*>(data);
      size_ = size;
      mCleanupBuffer = false;
      growable_ = false;
      break;
    case 1:
      data_ = static_cast<std::uint8_t*>(data);
      size_ = size;
      break;
    case 2:
      growable_ = false;
      if (size > 0) {
        data_ = new (std::nothrow) std::uint8_t[size];
        if (data_ == nullptr) {
          status_ = STAT_FATAL_NO_MEMORY;
          return;
        }
        std::memcpy(data_, data, size);
      }
      size_ = size;
      break;
    default:
      ublError("Bad attachment method in cMemoryBuffer::cMemoryBuffer\n");
      status_ = STAT_FATAL_BAD_PARAMETER;
      break;
  }
}

cMemoryBuffer::cMemoryBuffer(const cMemoryBuffer& other) : step_(other.step_), maximum_(other.maximum_) {
  growable_ = step_ != 0;
  status_ = assign(other);
}

cMemoryBuffer::~cMemoryBuffer() {
  if (mCleanupBuffer) delete[] data_;
}

std::uint32_t cMemoryBuffer::assign(const cMemoryBuffer& other) {
  if (other.status_ != STAT_OK) return STAT_FATAL_TARGET_BAD;
  if (other.size_ > size_) {
    if (size_ == 0 || !growable_) {
      std::uint8_t* fresh = AllocateZeroed(other.size_);
      if (fresh == nullptr) return STAT_FATAL_NO_MEMORY;
      if (mCleanupBuffer) delete[] data_;
      data_ = fresh;
      size_ = other.size_;
      mCleanupBuffer = true;
    } else if (const std::uint32_t stat = resize(other.size_); stat != STAT_OK) {
      return stat;
    }
  }
  std::uint64_t moved = 0;
  other.getBytes(data_, 0, other.size_, &moved);
  return moved == other.size_ ? STAT_OK : STAT_FATAL_DECODE;
}

std::uint32_t cMemoryBuffer::getBytes(void* destination, std::uint64_t offset, std::uint64_t count,
                                      std::uint64_t* moved) const {
  if (moved != nullptr) *moved = 0;
  if (destination == nullptr || (offset & kNegative) || (count & kNegative)) return STAT_FATAL_BAD_PARAMETER;
  if (offset > size_) {
    ublWarning("%s: argued offset %llx exceeds buffer size %llx\n", "cMemoryBuffer::getBytes",
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size_));
    return STAT_FATAL_BAD_PARAMETER;
  }
  const std::uint64_t n = std::min(count, size_ - offset);
  if (n == 0) return STAT_NO_DATA;
  std::memcpy(destination, data_ + offset, n);
  if (moved != nullptr) *moved = n;
  return STAT_OK;
}

std::uint32_t cMemoryBuffer::putBytes(const void* source, std::uint64_t offset, std::uint64_t count,
                                      std::uint64_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (source == nullptr || (offset & kNegative) || (count & kNegative)) return STAT_FATAL_BAD_PARAMETER;
  if (count == 0) return STAT_NO_DATA;
  if (count > maximum_ || offset > maximum_ - count) return STAT_FATAL_TOO_LARGE;
  const std::uint64_t end = offset + count;
  if (end > size_) {
    if (step_ == 0 || !growable_) return STAT_FATAL_NO_GROW_STEP;
    if (const std::uint32_t stat = resize(size_ + ublRoundUp(end - size_, step_)); stat != STAT_OK) return stat;
  }
  std::memcpy(data_ + offset, source, count);
  if (moved != nullptr) *moved = count;
  return STAT_OK;
}

std::uint32_t cMemoryBuffer::resize(std::uint64_t size) {
  if (!growable_) return STAT_FATAL_FIXED_SIZE;
  if (size > maximum_) return STAT_FATAL_STREAM;
  WX_ASSERT("cMemoryBuffer::resize", mCleanupBuffer && mBaseAddress == nullptr);
  std::uint8_t* fresh = AllocateZeroed(size);
  if (fresh == nullptr && size != 0) return STAT_FATAL_NO_MEMORY;
  if (data_ != nullptr && fresh != nullptr) std::memcpy(fresh, data_, std::min(size, size_));
  if (mCleanupBuffer) delete[] data_;
  data_ = fresh;
  size_ = size;
  mCleanupBuffer = true;
  return STAT_OK;
}

std::uint8_t* cMemoryBuffer::rawPtrAlias(std::uint64_t offset) const {
  if (offset >= size_) {
    ublError("cMemoryBuffer::rawPtrAlias: could not allocate pointer: location %d, but size was %d\n",
             static_cast<int>(offset), static_cast<int>(size_));
    return nullptr;
  }
  return data_ + offset;
}

// ---- cMemoryStream ----

cMemoryStream::cMemoryStream() {
  mBuffer.reset(new (std::nothrow) cMemoryBuffer());
  mCtorStat = mBuffer == nullptr ? STAT_FATAL_NO_MEMORY : STAT_OK;
  mode_ = FIO_MODE_READ | FIO_MODE_WRITE;
}

cMemoryStream::cMemoryStream(std::uint64_t size, std::uint64_t step) {
  mode_ = FIO_MODE_READ | FIO_MODE_WRITE;
  if (size == 0) {
    mCtorStat = STAT_FATAL_ZERO_SIZE;
    return;
  }
  mBuffer.reset(new (std::nothrow) cMemoryBuffer(size, nullptr, step, kMemoryBufferMax));
  mCtorStat = mBuffer == nullptr ? STAT_FATAL_NO_MEMORY : mBuffer->ctorStat();
}

cMemoryStream::cMemoryStream(void* data, std::uint64_t size, std::uint32_t method) {
  mode_ = FIO_MODE_READ | FIO_MODE_WRITE;
  if (data == nullptr) {
    mCtorStat = STAT_FATAL_BAD_PARAMETER;
    return;
  }
  mBuffer.reset(new (std::nothrow) cMemoryBuffer(data, size, method));
  mCtorStat = mBuffer == nullptr ? STAT_FATAL_NO_MEMORY : mBuffer->ctorStat();
  if (mCtorStat == STAT_OK) length_ = size;
}

cMemoryStream::~cMemoryStream() = default;

std::uint32_t cMemoryStream::open(std::uint32_t mode, std::uint32_t) {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if ((mode & FIO_MODE_WRITE) && !(mode & FIO_MODE_READ)) mode |= FIO_MODE_TRUNCATE;
  if ((mode & FIO_MODE_EXISTING) && length_ == 0) return STAT_FATAL_MUST_EXIST;
  if ((mode & FIO_MODE_NEW) && length_ != 0) return STAT_FATAL_MUST_BE_NEW;
  mode_ = mode;
  position_ = 0;
  if (mode & FIO_MODE_TRUNCATE) length_ = 0;
  return STAT_OK;
}

std::uint32_t cMemoryStream::read(void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) {
  SetCount(moved, 0);
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  const std::uint64_t count = Join(countLow, countHigh);
  if (buffer == nullptr || (count & kNegative) || mBuffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
  if (!(mode_ & FIO_MODE_READ) || (mode_ & FIO_MODE_CLOSED)) return STAT_FATAL_WRONG_MODE;
  if (position_ > length_) return STAT_FATAL_BAD_STATE;
  const std::uint64_t n = std::min(count, length_ - position_);
  if (n == 0) return STAT_NO_DATA;
  std::uint64_t got = 0;
  const std::uint32_t stat = mBuffer->getBytes(buffer, position_, n, &got);
  position_ += got;
  SetCount(moved, got);
  return stat;
}

std::uint32_t cMemoryStream::write(const void* buffer, std::uint32_t countLow, std::uint32_t countHigh,
                                   ArchCount* moved) {
  SetCount(moved, 0);
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  const std::uint64_t count = Join(countLow, countHigh);
  if (buffer == nullptr || (count & kNegative) || mBuffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
  if ((mode_ & FIO_MODE_CLOSED) || !(mode_ & FIO_MODE_WRITE)) return STAT_FATAL_WRONG_MODE;
  if (position_ > length_) return STAT_FATAL_BAD_STATE;
  std::uint64_t put = 0;
  const std::uint32_t stat = mBuffer->putBytes(buffer, position_, count, &put);
  position_ += put;
  length_ = std::max(length_, position_);
  SetCount(moved, put);
  return stat;
}

std::uint32_t cMemoryStream::flush() {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  return (mode_ & FIO_MODE_CLOSED) ? STAT_FATAL_STREAM : STAT_OK;
}

std::uint32_t cMemoryStream::close() {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  position_ = 0;
  mode_ = FIO_MODE_CLOSED;
  return STAT_OK;
}

std::int64_t cMemoryStream::length() {
  if (mCtorStat != STAT_OK) {
    ublAssertFailed("cMemoryStream::length", "mCtorStat == STAT_OK");
    return -1;
  }
  if (!testMode(FIO_MODE_READ) && !testMode(FIO_MODE_WRITE)) {
    ublAssertFailed("cMemoryStream::length", "testMode(FIO_MODE_READ) || testMode(FIO_MODE_WRITE)");
    return -1;
  }
  return static_cast<std::int64_t>(length_);
}

std::uint32_t cMemoryStream::seek(std::int64_t offset, std::uint32_t origin) {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (mode_ & FIO_MODE_CLOSED) return STAT_FATAL_STREAM_CLOSED;
  if (mBuffer == nullptr) return STAT_FATAL_BAD_STATE;
  std::int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<std::int64_t>(position_); break;
    // From the end as a file stream does: seek(0, end) lands at the length.
    case 2: base = static_cast<std::int64_t>(length_); break;
    default: return STAT_FATAL_BAD_PARAMETER;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) return STAT_FATAL_BAD_PARAMETER;
  if (target < 0) {
    position_ = 0;
    return STAT_FATAL_SEEK_BEFORE_START;
  }
  const auto wanted = static_cast<std::uint64_t>(target);
  if (wanted <= length_) {
    position_ = wanted;
    return STAT_OK;
  }
  const std::uint64_t bufferSize = mBuffer->size();
  if (wanted <= bufferSize) {
    std::memset(mBuffer->rawPtrAlias(length_), 0, wanted - length_);
    position_ = length_ = wanted;
    return STAT_OK;
  }
  if (!mBuffer->growable()) {
    position_ = length_;
    return STAT_CANNOT_GROW;
  }
  if (length_ < bufferSize) std::memset(mBuffer->rawPtrAlias(length_), 0, bufferSize - length_);
  const std::uint64_t step = mBuffer->step();
  const std::uint64_t newSize = wanted - bufferSize < step ? bufferSize + step : wanted;
  const std::uint32_t stat = mBuffer->resize(newSize);
  if (stat != STAT_OK) {
    position_ = length_;
    return stat;
  }
  // The data ends where the seek went, not at the buffer's rounded size.
  position_ = length_ = wanted;
  return STAT_OK;
}

std::int64_t cMemoryStream::tell() {
  if (mCtorStat != STAT_OK) {
    ublDiag("cMemoryStream::Tell: object construction error");
    return -1;
  }
  if (mBuffer == nullptr) {
    ublDiag("cMemoryStream::Tell: no buffer");
    return -1;
  }
  if (mode_ & FIO_MODE_CLOSED) {
    ublDiag("cMemoryStream::Tell: stream not open");
    return -1;
  }
  return static_cast<std::int64_t>(position_);
}

std::uint32_t cMemoryStream::truncate() {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (!(mode_ & FIO_MODE_WRITE)) return STAT_FATAL_WRONG_MODE;
  length_ = position_;
  return STAT_OK;
}

std::uint32_t cMemoryStream::copyFromStream(cAbstractStream& source, std::uint32_t countLow, std::uint32_t countHigh,
                                            ArchCount* moved) {
  const char* name = "cMemoryStream::copyFromStream";
  SetCount(moved, 0);
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (mode_ == 0 || !(mode_ & FIO_MODE_READ)) return STAT_FATAL_WRONG_MODE;
  std::uint64_t count = Join(countLow, countHigh);
  if (count == 0) return STAT_NO_DATA;
  if (countLow == 0xFFFFFFFFu && countHigh == 0xFFFFFFFFu) {
    const std::int64_t position = source.tell();
    const std::int64_t length = source.length();
    WX_ASSERT(name, position <= length);
    if (position < 0 || length < 0 || position >= length) {
      ublError("%s: bad source stream state: tell=%llx, length=%llx\n", name, static_cast<long long>(position),
               static_cast<long long>(length));
      return STAT_FATAL_BAD_STATE;
    }
    count = static_cast<std::uint64_t>(length - position);
  }
  if (count >= kMaxCopyCount) {
    ublError("%s: youre kidding, right?? size=%llx\n", name, static_cast<unsigned long long>(count));
    return STAT_FATAL_BAD_ARGUMENT;
  }
  std::vector<std::uint8_t> block;
  try {
    block.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return STAT_FATAL_NO_MEMORY;
  }
  ArchCount got{};
  const std::uint32_t readStat = source.read(block.data(), static_cast<std::uint32_t>(count), 0, &got);
  const std::uint64_t gotBytes = CountValue(got);
  ArchCount put{};
  if (gotBytes > 0) {
    const std::uint32_t writeStat = write(block.data(), static_cast<std::uint32_t>(gotBytes), 0, &put);
    SetCount(moved, CountValue(put));
    if (RSLT_IS_FATAL(writeStat)) return writeStat;
    if (CountValue(put) < gotBytes) return STAT_FATAL_SHORT_WRITE;
  }
  // A short read is a failure, never a silent success.
  if (gotBytes < count) return RSLT_IS_FATAL(readStat) ? readStat : STAT_FATAL_DECODE;
  return STAT_OK;
}

std::uint32_t cMemoryStream::assign(const cMemoryStream& other) {
  if (other.mCtorStat != STAT_OK) return mCtorStat = STAT_FATAL_SOURCE_BAD;
  if (mCtorStat != STAT_OK) return mCtorStat = STAT_FATAL_TARGET_BAD;
  if (!(mode_ & FIO_MODE_CLOSED)) close();
  std::unique_ptr<cMemoryBuffer> copy;
  if (other.mBuffer != nullptr) copy.reset(new (std::nothrow) cMemoryBuffer(*other.mBuffer));
  if (copy == nullptr || copy->ctorStat() != STAT_OK) {
    ublAssertFailed("cMemoryStream::operator =", "mBuffer");
    return STAT_FATAL_NO_MEMORY;
  }
  mBuffer = std::move(copy);
  mode_ = other.mode_;
  position_ = other.position_;
  length_ = other.length_;
  return STAT_OK;
}

bool cMemoryStream::equals(const cMemoryStream& other) const {
  if (length_ != other.length_) return false;
  if (length_ == 0) return true;
  if (mBuffer == nullptr || other.mBuffer == nullptr) return false;
  return std::memcmp(mBuffer->rawPtrAlias(0), other.mBuffer->rawPtrAlias(0), length_) == 0;
}

bool cMemoryStream::testMode(std::uint32_t bits) const {
  if (bits == 0) return mode_ == 0;
  if (bits == FIO_MODE_CLOSED) return mode_ == FIO_MODE_CLOSED;
  return (mode_ & bits) != 0;
}

std::uint8_t* cMemoryStream::rawPtrAlias(std::int64_t offset, std::uint32_t origin) const {
  const char* prefix = "cMemoryStream::rawPtrAlias: ";
  if (mCtorStat != STAT_OK) {
    ublDiag("%sconstruction failed", prefix);
    return nullptr;
  }
  if (mBuffer == nullptr) {
    ublDiag("%sno buffer", prefix);
    return nullptr;
  }
  if (!(mode_ & FIO_MODE_READ)) {
    ublDiag("%sbad stream mode", prefix);
    return nullptr;
  }
  std::int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<std::int64_t>(position_); break;
    case 2: base = static_cast<std::int64_t>(length_); break;
    default: ublDiag("%sbad param", prefix); return nullptr;
  }
  std::int64_t at = 0;
  if (__builtin_add_overflow(base, offset, &at) || at < 0) {
    ublDiag("%sunderflow", prefix);
    return nullptr;
  }
  if (static_cast<std::uint64_t>(at) >= length_) {
    ublDiag("%soverflow", prefix);
    return nullptr;
  }
  return mBuffer->rawPtrAlias(static_cast<std::uint64_t>(at));
}

std::uint32_t cPrintingStream::printNarrow(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::uint32_t n = ublStreamPrint(*this, false, format, args);
  va_end(args);
  return n;
}

std::uint32_t cPrintingStream::printWideV(const char* format, std::va_list args) {
  return ublStreamPrint(*this, true, format, args);
}

std::uint32_t cPrintingStream::printWide(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::uint32_t n = ublStreamPrint(*this, true, format, args);
  va_end(args);
  return n;
}

std::uint32_t ublStreamPrint(cAbstractStream& stream, bool wide, const char* format, std::va_list args) {
  char buffer[4 * 2048];
  const std::size_t limit = wide ? sizeof buffer : 1024;
  std::vsnprintf(buffer, limit, format, args);
  std::string text(buffer);
  ArchCount written{};
  if (!wide || (stream.currentMode() & FIO_MODE_NARROW)) {
    if (wide && text.size() > 2047) text.resize(2047);
    stream.write(text.data(), static_cast<std::uint32_t>(text.size()), 0, &written);
  } else {
    std::u16string units = platform::Utf8ToUtf16(text);
    if (units.size() > 2047) units.resize(2047);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
      bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    stream.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, &written);
  }
  return static_cast<std::uint32_t>(CountValue(written));
}
