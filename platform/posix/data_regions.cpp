#include "platform/data_regions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/host_error.h"

namespace platform {

DataRegionReader::DataRegionReader(HANDLE file, std::size_t pieceSize, std::uint64_t limit)
    : left_(limit), pieceSize_(std::max<std::size_t>(pieceSize, 1)) {
  std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(file);
  if (!object || object->directory()) {
    failed_ = true;
    SetLastError(ERROR_INVALID_HANDLE);
    return;
  }
  const int fd = object->fd();
  object_ = std::move(object);
  Begin(fd, false);
}

DataRegionReader::DataRegionReader(std::FILE* file, std::size_t pieceSize)
    : stream_(file), pieceSize_(std::max<std::size_t>(pieceSize, 1)) {
  const off_t at = file != nullptr ? ::ftello(file) : -1;
  if (at < 0) {
    failed_ = true;
    SetLastError(ERROR_INVALID_HANDLE);
    return;
  }
  // Read past the stream's buffer, through its descriptor, from where the stream stands.
  position_ = static_cast<std::uint64_t>(at);
  Begin(::fileno(file), true);
}

void DataRegionReader::Begin(int fd, bool positioned) {
  fd_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failed_ = true;
    fd_ = -1;
    SetLastError(ErrorFromErrno(errno));
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (!positioned) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    position_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  }
  // A file with as many blocks as its size has no hole worth a look.
  sparse_ =
      S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

DataRegionReader::~DataRegionReader() {
  if (fd_ < 0) return;
  if (stream_ != nullptr) {
    ::fseeko(stream_, static_cast<off_t>(position_), SEEK_SET);
  } else {
    ::lseek(fd_, static_cast<off_t>(position_), SEEK_SET);
  }
}

bool DataRegionReader::Next(FilePiece& piece) {
  if (failed_ || ended_ || left_ == 0) return false;
  if (!Read(piece)) return false;
  left_ -= piece.size;
  return true;
}

std::int64_t DataRegionReader::ReadAt(std::uint64_t offset, unsigned char* into, std::size_t want, DWORD& error) const {
  if (fd_ < 0) {
    error = ERROR_INVALID_HANDLE;
    return -1;
  }
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left_ - std::min(left_, offset)));
  ssize_t got = 0;
  do {
    got = ::pread(fd_, into, want, static_cast<off_t>(position_ + offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) error = ErrorFromErrno(errno);
  return got;
}

void DataRegionReader::EndReadAt(std::uint64_t count, DWORD error) {
  position_ += count;
  left_ -= std::min(left_, count);
  ended_ = true;
  if (error != ERROR_SUCCESS && fd_ >= 0) {
    failed_ = true;
    SetLastError(error);
  }
}

bool DataRegionReader::Read(FilePiece& piece) {
  unsigned char* into = nullptr;
  if (!callers_.empty()) {
    into = callers_[turn_++ % callers_.size()];
    capacity_ = pieceSize_;
  } else {
    // A small file gets a small buffer (one byte more, to meet its end in the same read).
    // One that filled it has grown since reading began: it gets a whole piece's, or a file
    // written while it is read would be read a few bytes a call for as long as it grows.
    if (buffer_ == nullptr || (filled_ && capacity_ < pieceSize_)) {
      capacity_ =
          buffer_ == nullptr
              ? static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize_, size_ - std::min(size_, position_) + 1))
              : pieceSize_;
      buffer_ = HeapAllocBytes(capacity_);
      if (buffer_ == nullptr) {
        failed_ = true;  // the last error is the allocation's
        return false;
      }
    }
    into = buffer_.get();
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, left_));
  if (sparse_ && holeEnd_ <= position_) {
    const off_t data = ::lseek(fd_, static_cast<off_t>(position_), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      // Nothing but a hole up to the end, wherever the end is now.
      struct stat st;
      if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= position_) {
        ended_ = true;
        return false;
      }
      piece = FilePiece{nullptr, std::min(static_cast<std::uint64_t>(st.st_size) - position_, left_)};
      position_ += piece.size;
      return true;
    }
    if (data < 0) {
      sparse_ = false;  // the file system cannot tell: every byte is read
    } else if (static_cast<std::uint64_t>(data) > position_) {
      piece = FilePiece{nullptr, std::min(static_cast<std::uint64_t>(data) - position_, left_)};
      position_ += piece.size;
      return true;
    } else {
      const off_t hole = ::lseek(fd_, static_cast<off_t>(position_), SEEK_HOLE);
      holeEnd_ = hole > 0 ? static_cast<std::uint64_t>(hole) : UINT64_MAX;
    }
  }
  if (sparse_ && holeEnd_ > position_)
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, holeEnd_ - position_));
  ssize_t got = 0;
  do {
    got = ::pread(fd_, into, want, static_cast<off_t>(position_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    failed_ = true;
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  // A regular file reads short only at its end.
  if (static_cast<std::size_t>(got) < want) ended_ = true;
  filled_ = static_cast<std::size_t>(got) == capacity_;
  piece = FilePiece{into, static_cast<std::uint64_t>(got)};
  position_ += static_cast<std::uint64_t>(got);
  return true;
}

}  // namespace platform
