#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/host_error.h"

namespace platform {

namespace {

// The open folder holds the lock: closing it releases it.
class FolderLock : public KernelObject {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  ~FolderLock() override { Release(); }
  void OnClose() override { Release(); }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
};

}  // namespace

HANDLE LockFolder(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return INVALID_HANDLE_VALUE;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      FailFromErrno(errno);
    }
    return INVALID_HANDLE_VALUE;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    FailFromErrno(error);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<FolderLock> lock;
  try {
    lock = std::make_shared<FolderLock>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return AddHandle(std::move(lock));
}

}  // namespace platform
