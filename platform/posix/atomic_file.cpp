#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/host_error.h"

namespace platform {

namespace {

std::atomic<unsigned> gTempCounter{0};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

BOOL ReplaceFileContents(std::string_view path, std::string_view bytes) {
  std::string target;
  if (!ToHostPath(path, target)) return FALSE;
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : target.substr(0, slash);
  const std::string temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(gTempCounter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENOENT) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    return FailFromErrno(errno);
  }
  // The new contents keep the old file's owner, group and mode.
  struct stat old;
  bool written = true;
  if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    written = ::fchown(fd, old.st_uid, old.st_gid) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0;
  }
  written = written && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int renameError = written ? errno : error;
    ::unlink(temp.c_str());
    return FailFromErrno(renameError);
  }
  // The rename itself must survive a crash too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return TRUE;
}

}  // namespace platform
