#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/file_info.h"
#include "platform/posix/host_error.h"
#include "platform/posix/unique_fd.h"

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

// Gives the new contents the owner and permission bits of the file they replace. Only
// root can give a file away; anyone else's files are their own already.
bool KeepOwnerAndMode(int fd, const struct stat& existing) {
  if (::geteuid() == 0 && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) return false;
  return ::fchmod(fd, existing.st_mode & 0777) == 0;
}

}  // namespace

BOOL ReplaceFileContents(std::string_view path, std::string_view bytes, Durability durability) {
  std::string target;
  if (!ToHostPath(path, target)) return FALSE;
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : target.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  // Everything below happens in the one folder opened here.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    return FailFromErrno(errno);
  }
  struct stat existing;
  const bool exists = ::fstatat(dir.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    // Windows refuses to replace a read-only or locked file, and a link or folder is not
    // the file whose contents the caller means.
    if (!S_ISREG(existing.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!CheckRemovable(target, existing)) return FALSE;
  } else if (errno != ENOENT) {
    return FailFromErrno(errno);
  }
  const std::string temp = leaf + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(gTempCounter++);
  const int fd =
      ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : 0666);
  if (fd < 0) return FailFromErrno(errno);
  const bool synced = durability == Durability::kSynced;
  const bool written =
      (!exists || KeepOwnerAndMode(fd, existing)) && WriteAll(fd, bytes) && (!synced || ::fsync(fd) == 0);
  const int error = errno;
  ::close(fd);
  if (!written || ::renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) != 0) {
    const int renameError = written ? errno : error;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return FailFromErrno(renameError);
  }
  // The rename itself must survive a crash too.
  if (synced) ::fsync(dir.get());
  return TRUE;
}

}  // namespace platform
