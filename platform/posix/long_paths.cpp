#include "platform/posix/long_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/posix/opened_file.h"

namespace platform {

namespace {

bool IsLong(const std::string& host) { return host.size() >= PATH_MAX; }

// Closes a descriptor and keeps errno as it was.
void CloseKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

// Opens one more folder below `at`, never through a link; closes `at`.
int Descend(int at, std::string_view name) {
  const std::string component(name);
  const int next = ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  CloseKeepingErrno(at);
  if (next < 0) return -1;
  // O_PATH with O_NOFOLLOW would hand back the link itself.
  struct stat st;
  if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
    CloseKeepingErrno(next);
    errno = ENOTDIR;
    return -1;
  }
  return next;
}

// The folder that holds a long path's last component, open, and that component's name.
int ReachParent(const std::string& host, std::string& name) {
  const std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == host.size() || host.size() - slash - 1 > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  name = host.substr(slash + 1);
  const std::string_view folder = std::string_view(host).substr(0, slash);
  // The head: the longest run of whole folders the host takes in one path.
  std::size_t head = folder.size();  // a long path's folder is never empty
  if (head >= PATH_MAX) {
    head = folder.rfind('/', PATH_MAX - 1);
    if (head == std::string_view::npos || head == 0) {
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  int fd = ::open(std::string(folder.substr(0, head)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t at = head; fd >= 0 && at < folder.size();) {
    const std::size_t start = at + 1;
    std::size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    if (end > start) fd = Descend(fd, folder.substr(start, end - start));
    at = end;
  }
  return fd;
}

}  // namespace

int StatHost(const std::string& host, struct stat& st, bool followLink) {
  if (const int held = HeldDescriptorOf(host); held >= 0) return ::fstat(held, &st);
  if (!IsLong(host)) return followLink ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
  std::string name;
  const int folder = ReachParent(host, name);
  if (folder < 0) return -1;
  const int result = ::fstatat(folder, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW);
  CloseKeepingErrno(folder);
  return result;
}

int OpenHost(const std::string& host, int flags, mode_t mode) {
  // The held file is read through its own descriptor; it is no folder and nothing writes it.
  if ((flags & (O_ACCMODE | O_CREAT | O_TRUNC | O_DIRECTORY)) == O_RDONLY && HeldDescriptorOf(host) >= 0) {
    return HeldCopyOf(host);
  }
  if (!IsLong(host)) return ::open(host.c_str(), flags, mode);
  std::string name;
  const int folder = ReachParent(host, name);
  if (folder < 0) return -1;
  const int fd = ::openat(folder, name.c_str(), flags, mode);
  CloseKeepingErrno(folder);
  return fd;
}

UniqueDir OpenHostFolder(const std::string& host) {
  return ListingOf(UniqueFd(OpenHost(host, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)));
}

}  // namespace platform
