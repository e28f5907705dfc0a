#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/posix/held_lock.h"
#include "platform/posix/host_error.h"

namespace platform {

namespace {

// The user's own runtime folder when it has one that is theirs, else the shared /tmp
// (where the file's owner is checked after opening).
std::string LockFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid())
    return runtime;
  return "/tmp";
}

}  // namespace

HANDLE TakeInstanceLock(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path =
      LockFolderPath() + "/harrowind-" + std::string(name) + "-" + std::to_string(::geteuid()) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    FailFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  // Someone else's file under the user's name in a shared folder is no lock of theirs.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else {
      FailFromErrno(error);
    }
    return INVALID_HANDLE_VALUE;
  }
  return AddHeldLock(fd);
}

}  // namespace platform
