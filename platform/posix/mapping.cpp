// Read-only file mappings. A view is either read into memory (small views, which a file
// cut short later cannot harm) or mapped from the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/posix/immortal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/file_object.h"
#include "platform/posix/host_error.h"

namespace platform {

namespace {

// Views up to this size are read into memory.
constexpr std::size_t kReadIntoMemoryLimit = 1u << 20;

class MappingObject : public KernelObject {
 public:
  MappingObject(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~MappingObject() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;  // a duplicate, so the mapping outlives the file's handle
  std::uint64_t size_;
};

struct View {
  std::size_t length = 0;
  bool mapped = false;
  std::unique_ptr<unsigned char[]> copy;
};

struct ViewTable {
  std::mutex mutex;
  std::map<const void*, View> views;
};

ViewTable& Views() { return Immortal<ViewTable>(); }

}  // namespace

HANDLE CreateFileMapping(HANDLE file, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow) {
  const std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(file);
  if (!object || object->directory()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (protect != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!object->access().read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(object->fd(), &st) != 0) {
    FailFromErrno(errno);
    return nullptr;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t size = (std::uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
  if (size == 0) {
    if (fileSize == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = fileSize;
  } else if (size > fileSize) {
    // A read-only mapping cannot grow the file.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const int fd = ::fcntl(object->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    FailFromErrno(errno);
    return nullptr;
  }
  return AddHandle(std::make_shared<MappingObject>(fd, size));
}

const void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes) {
  const std::shared_ptr<MappingObject> object = FindHandleOf<MappingObject>(mapping);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (access != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (std::uint64_t{offsetHigh} << 32) | offsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= object->size() || (bytes != 0 && bytes > object->size() - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t wanted = bytes == 0 ? object->size() - offset : bytes;
  if (wanted > SIZE_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  View view;
  view.length = static_cast<std::size_t>(wanted);
  const void* address = nullptr;
  if (view.length <= kReadIntoMemoryLimit) {
    view.copy.reset(new (std::nothrow) unsigned char[view.length]);
    if (!view.copy) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::size_t done = 0;
    while (done < view.length) {
      const ssize_t got =
          ::pread(object->fd(), view.copy.get() + done, view.length - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        FailFromErrno(errno);
        return nullptr;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    // A file cut short meanwhile reads as zeros past its end, as a mapped page would.
    std::memset(view.copy.get() + done, 0, view.length - done);
    address = view.copy.get();
  } else {
    void* mapped = ::mmap(nullptr, view.length, PROT_READ, MAP_SHARED, object->fd(), static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) {
      FailFromErrno(errno == ENOMEM ? ENOMEM : errno);
      return nullptr;
    }
    ::madvise(mapped, view.length, MADV_SEQUENTIAL);
    view.mapped = true;
    address = mapped;
  }
  ViewTable& table = Views();
  std::lock_guard lock(table.mutex);
  table.views.emplace(address, std::move(view));
  return address;
}

BOOL UnmapViewOfFile(const void* address) {
  View view;
  {
    ViewTable& table = Views();
    std::lock_guard lock(table.mutex);
    const auto it = table.views.find(address);
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    table.views.erase(it);
  }
  if (view.mapped) ::munmap(const_cast<void*>(address), view.length);
  return TRUE;
}

}  // namespace platform
