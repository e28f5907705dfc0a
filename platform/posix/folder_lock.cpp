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
#include "platform/posix/held_lock.h"
#include "platform/posix/host_error.h"

namespace platform {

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
  return AddHeldLock(fd);
}

}  // namespace platform
