#include "plugins/frame/File.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "plugins/frame/Diagnostics.h"
#include "plugins/frame/MemoryStream.h"

namespace {

constexpr std::size_t kMaxFullPath = 522;

std::u16string_view WideView(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return {text, n};
}

}  // namespace

// ---- File ----

File::File(const char16_t* name, bool makeFullPath) {
  if (name == nullptr) {
    status_ = STAT_FATAL_NO_NAME;
    return;
  }
  const std::u16string_view wide = WideView(name);
  if (wide.empty()) {
    status_ = STAT_EMPTY_NAME;
    return;
  }
  name_ = platform::Utf16ToUtf8(wide);
  if (makeFullPath) {
    std::string full;
    if (platform::GetFullPathName(name_, full) == 0) {
      status_ = STAT_FATAL_IO_READ;
      return;
    }
    if (platform::Utf16Length(full) > kMaxFullPath) {
      status_ = STAT_FATAL_PATH_TOO_LONG;
      return;
    }
    name_ = full;
  }
}

File::~File() {
  if (isOpen()) close();
}

std::uint32_t File::Check() const {
  if (RSLT_IS_FATAL(status_)) return STAT_FATAL_STREAM;
  if (isOpen() && (position_ < 0 || length_ < 0)) return STAT_FATAL_STREAM;
  return STAT_OK;
}

std::uint32_t File::open(std::uint32_t mode, std::uint32_t attributes) {
  if (std::uint32_t stat = Check(); stat != STAT_OK) return stat;
  if (status_ != STAT_OK) return status_;
  if (isOpen()) return STAT_ALREADY_OPEN;
  DWORD access = 0;
  if (mode & FIO_MODE_READ) access |= GENERIC_READ;
  if (mode & FIO_MODE_WRITE) access |= GENERIC_WRITE;
  if (access == 0) return STAT_FATAL_IO_MODE;
  DWORD share = 0;
  if ((mode & (FIO_MODE_READ | FIO_MODE_WRITE)) != (FIO_MODE_READ | FIO_MODE_WRITE)) share |= FILE_SHARE_READ;
  if (mode & FIO_SHARE_READ) share |= FILE_SHARE_READ;
  if (mode & FIO_SHARE_WRITE) share |= FILE_SHARE_WRITE;
  if (mode & FIO_SHARE_DELETE) share |= FILE_SHARE_DELETE;
  DWORD disposition = OPEN_EXISTING;
  if (mode & FIO_MODE_NEW) {
    disposition = CREATE_NEW;
  } else if ((mode & FIO_MODE_EXISTING) && (mode & FIO_MODE_TRUNCATE)) {
    disposition = TRUNCATE_EXISTING;
  } else if (mode & FIO_MODE_EXISTING) {
    disposition = OPEN_EXISTING;
  } else if (mode & FIO_MODE_TRUNCATE) {
    disposition = CREATE_ALWAYS;
  } else if (mode & FIO_MODE_WRITE) {
    disposition = OPEN_ALWAYS;
  }
  handle_ = platform::CreateFile(name_, access, share, disposition, attributes);
  if (handle_ == INVALID_HANDLE_VALUE) return STAT_FATAL_IO_OPEN;
  mode_ = mode;
  LONGLONG size = 0;
  if (!platform::GetFileSizeEx(handle_, &size)) {
    close();
    return STAT_FATAL_IO_SIZE;
  }
  length_ = size;
  position_ = 0;
  if (!platform::SetFilePointerEx(handle_, 0, nullptr, FILE_BEGIN)) {
    close();
    return STAT_FATAL_IO_SEEK;
  }
  return STAT_OK;
}

std::uint32_t File::close() {
  if (!isOpen()) return STAT_NOT_OPEN;
  const BOOL closed = platform::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  position_ = length_ = -1;
  return closed ? STAT_OK : STAT_FATAL_IO_CLOSE;
}

std::uint32_t File::read(void* buffer, std::uint64_t count, std::uint64_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (std::uint32_t stat = Check(); stat != STAT_OK) return stat;
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  if (buffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
  if (count > 0xFFFFFFFFu) return STAT_FATAL_IO_TOO_LARGE;
  DWORD got = 0;
  if (!platform::ReadFile(handle_, buffer, static_cast<DWORD>(count), &got)) return STAT_FATAL_IO_READ;
  if (got == 0) return STAT_FATAL_IO_END;
  position_ += got;
  length_ = std::max(length_, position_);
  if (moved != nullptr) *moved = got;
  return STAT_OK;
}

std::uint32_t File::write(const void* buffer, std::uint64_t count, std::uint64_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (std::uint32_t stat = Check(); stat != STAT_OK) return stat;
  if (buffer == nullptr) {
    ublAssertFailed("File::write", "buffer != NULL");
    return STAT_FATAL_BAD_BUFFER;
  }
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  if (count > 0xFFFFFFFFu) return STAT_FATAL_IO_TOO_LARGE;
  DWORD put = 0;
  if (!platform::WriteFile(handle_, buffer, static_cast<DWORD>(count), &put)) return STAT_FATAL_IO_WRITE;
  position_ += put;
  length_ = std::max(length_, position_);
  if (moved != nullptr) *moved = put;
  return put == count ? STAT_OK : STAT_FATAL_IO_WRITE;
}

std::uint32_t File::seek(std::int64_t offset, std::uint32_t origin, std::int64_t* position) {
  if (std::uint32_t stat = Check(); stat != STAT_OK) return stat;
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  std::int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = length_; break;
    default: return STAT_FATAL_BAD_PARAMETER;
  }
  std::int64_t target = 0;
  std::uint32_t result = STAT_OK;
  if (__builtin_add_overflow(base, offset, &target)) return STAT_FATAL_BAD_PARAMETER;
  if (target < 0) {
    target = 0;
    result = STAT_FATAL_SEEK_NEGATIVE;
  } else if (target > length_) {
    target = length_;
    result = STAT_FATAL_SEEK_PAST_END;
  }
  LONGLONG now = 0;
  if (!platform::SetFilePointerEx(handle_, target, &now, FILE_BEGIN)) {
    ublAssertFailed("fio_fileSeek", "(lo != 0xffffffff )");
    ublAssertFailed("File::seek", "!\"Unexpected return code in File::seek()\"");
    return STAT_FATAL_IO_SEEK;
  }
  position_ = target;
  if (position != nullptr) *position = target;
  return result;
}

std::uint32_t File::flush() {
  if (std::uint32_t stat = Check(); stat != STAT_OK) return stat;
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  return platform::FlushFileBuffers(handle_) ? STAT_OK : STAT_FATAL_IO_FLUSH;
}

std::uint32_t File::truncate() {
  if (std::uint32_t stat = Check(); stat != STAT_OK) return stat;
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  if (!platform::SetEndOfFile(handle_)) return STAT_FATAL_IO_END;
  length_ = position_;
  return STAT_OK;
}

std::int64_t File::tell() const {
  WX_ASSERT("File::tell", status_ == STAT_OK);
  WX_ASSERT("File::tell", isOpen());
  return isOpen() ? position_ : -1;
}

std::int64_t File::length() {
  if (RSLT_IS_FATAL(status_)) return -1;
  if (isOpen()) {
    LONGLONG size = 0;
    const bool ok = platform::GetFileSizeEx(handle_, &size);
    WX_ASSERT("File::length", ok);
    return ok ? size : -1;
  }
  std::uint64_t size = 0;
  return platform::GetFileSize(name_, size) ? static_cast<std::int64_t>(size) : -1;
}

// ---- cFileStream ----

cFileStream::cFileStream(const char16_t* path) {
  if (path == nullptr) {
    mCtorStat = STAT_FATAL_BAD_PARAMETER;
    return;
  }
  mFileIO = new (std::nothrow) File(path, false);
  if (mFileIO == nullptr) {
    mCtorStat = STAT_FATAL_NO_MEMORY;
    return;
  }
  mCtorStat = mFileIO->ctorStat();
  const std::int64_t size = mCtorStat == STAT_OK ? mFileIO->length() : -1;
  length_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

cFileStream::~cFileStream() {
  if (isOpen()) close();
  delete mFileIO;
}

const std::string* cFileStream::name() const {
  if (mCtorStat != STAT_OK) {
    ublAssertFailed("cFileStream::name", "mCtorStat == STAT_OK");
    return nullptr;
  }
  return &mFileIO->name();
}

std::uint32_t cFileStream::open(std::uint32_t mode, std::uint32_t attributes) {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  const std::uint32_t stat = mFileIO->open(mode, attributes);
  if (stat != STAT_OK) return stat;
  length_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, mFileIO->length()));
  position_ = 0;
  cacheCount_ = 0;
  mode_ = mode;
  return STAT_OK;
}

std::uint32_t cFileStream::read(void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) {
  SetCount(moved, 0);
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  if (buffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
  std::uint64_t count = (std::uint64_t{countHigh} << 32) | countLow;
  count = std::min(count, length_ > position_ ? length_ - position_ : 0);
  if (count == 0) return STAT_NO_DATA;
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (cacheCount_ > 0 && position_ >= cacheStart_ && count <= cacheCount_ &&
      position_ - cacheStart_ <= cacheCount_ - count) {
    std::memcpy(out, cache_ + (position_ - cacheStart_), count);
  } else if (count <= kCacheSize) {
    std::int64_t at = 0;
    if (std::uint32_t stat = mFileIO->seek(static_cast<std::int64_t>(position_), 0, &at); stat != STAT_OK) return stat;
    std::uint64_t got = 0;
    const std::uint32_t stat = mFileIO->read(cache_, kCacheSize, &got);
    if (stat != STAT_OK && got == 0) return stat;
    cacheStart_ = position_;
    cacheCount_ = got;
    count = std::min(count, got);
    std::memcpy(out, cache_, count);
  } else {
    std::int64_t at = 0;
    if (std::uint32_t stat = mFileIO->seek(static_cast<std::int64_t>(position_), 0, &at); stat != STAT_OK) return stat;
    std::uint64_t total = 0;
    while (total < count) {
      std::uint64_t got = 0;
      const std::uint32_t stat = mFileIO->read(out + total, std::min<std::uint64_t>(count - total, 0x40000000), &got);
      if (stat != STAT_OK || got == 0) {
        if (total == 0) return stat;
        break;
      }
      total += got;
    }
    count = total;
    cacheStart_ = position_;
    cacheCount_ = std::min(count, kCacheSize);
    std::memcpy(cache_, out, cacheCount_);
  }
  position_ += count;
  length_ = std::max(length_, position_);
  SetCount(moved, count);
  return STAT_OK;
}

std::uint32_t cFileStream::write(const void* buffer, std::uint32_t countLow, std::uint32_t countHigh,
                                 ArchCount* moved) {
  SetCount(moved, 0);
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (!isOpen()) return STAT_FATAL_NO_HANDLE;
  const std::uint64_t count = (std::uint64_t{countHigh} << 32) | countLow;
  if (mFileIO->tell() != static_cast<std::int64_t>(position_)) {
    std::int64_t at = 0;
    // Writing may go past the file's end: the layer's seek stops at its length.
    const std::uint32_t stat = mFileIO->seek(static_cast<std::int64_t>(position_), 0, &at);
    if (stat != STAT_OK && stat != STAT_FATAL_SEEK_PAST_END) return stat;
  }
  std::uint64_t put = 0;
  const std::uint32_t stat = mFileIO->write(buffer, count, &put);
  position_ += put;
  length_ = std::max(length_, position_);
  cacheCount_ = 0;
  SetCount(moved, put);
  return stat;
}

std::uint32_t cFileStream::flush() {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  return isOpen() ? mFileIO->flush() : STAT_FATAL_STREAM_CLOSED;
}

std::uint32_t cFileStream::close() {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  cacheCount_ = 0;
  if (!isOpen()) return STAT_OK;
  return mFileIO->close();
}

std::int64_t cFileStream::length() {
  if (mCtorStat != STAT_OK) {
    ublAssertFailed("cFileStream::length", "mCtorStat == STAT_OK");
    return -1;
  }
  if (isOpen()) return static_cast<std::int64_t>(length_);
  return mFileIO->length();
}

std::uint32_t cFileStream::seek(std::int64_t offset, std::uint32_t origin) {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (!isOpen()) return STAT_OK;
  std::int64_t base = 0;
  if (origin == 1) base = static_cast<std::int64_t>(position_);
  if (origin == 2) base = static_cast<std::int64_t>(length_);
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
  if (target < 0) target = 0;
  if (static_cast<std::uint64_t>(target) > length_ && !(mode_ & FIO_MODE_WRITE))
    target = static_cast<std::int64_t>(length_);
  position_ = static_cast<std::uint64_t>(target);
  return STAT_OK;
}

std::int64_t cFileStream::tell() {
  if (mCtorStat != STAT_OK) {
    ublAssertFailed("cFileStream::tell", "mCtorStat == STAT_OK");
    return -1;
  }
  return isOpen() ? static_cast<std::int64_t>(position_) : -1;
}

std::uint32_t cFileStream::truncate() {
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (!(mode_ & FIO_MODE_WRITE) || !isOpen()) return STAT_FATAL_STREAM;
  std::int64_t at = 0;
  const std::uint32_t stat = mFileIO->seek(static_cast<std::int64_t>(position_), 0, &at);
  if (stat != STAT_OK && stat != STAT_FATAL_SEEK_PAST_END) return stat;
  cacheCount_ = 0;
  length_ = position_;
  return mFileIO->truncate();
}

std::uint32_t cFileStream::copyFromStream(cAbstractStream& source, std::uint32_t countLow, std::uint32_t countHigh,
                                          ArchCount* moved) {
  SetCount(moved, 0);
  if (mCtorStat != STAT_OK) return STAT_FATAL_NOT_CONSTRUCTED;
  if (!(mode_ & FIO_MODE_WRITE)) return STAT_FATAL_WRONG_MODE;
  std::uint64_t count = (std::uint64_t{countHigh} << 32) | countLow;
  if (countLow == 0xFFFFFFFFu && countHigh == 0xFFFFFFFFu) {
    const std::int64_t position = source.tell();
    const std::int64_t length = source.length();
    if (position < 0 || length < position) return STAT_FATAL_BAD_STATE;
    count = static_cast<std::uint64_t>(length - position);
  }
  WX_ASSERT("cFileStream::copyFromStream", count < 0x1000000);
  if (count == 0) return STAT_NO_DATA;
  std::vector<std::uint8_t> block;
  try {
    block.resize(count);
  } catch (const std::bad_alloc&) {
    return STAT_FATAL_NO_MEMORY;
  }
  ArchCount got{};
  source.read(block.data(), static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(count >> 32), &got);
  if (CountValue(got) < count) return STAT_FATAL_DECODE;
  ArchCount put{};
  const std::uint32_t stat =
      write(block.data(), static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(count >> 32), &put);
  SetCount(moved, CountValue(put));
  if (CountValue(put) < count) return RSLT_IS_FATAL(stat) ? stat : STAT_FATAL_SHORT_WRITE;
  return STAT_OK;
}
