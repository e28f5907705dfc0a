/*
 * Walks an absolute host path from / down to its file, one component at a time, and refuses it
 * when an object on the way is a link or breaks the owner and mode rules. Each step looks its name
 * up in the descriptor the step before has checked, so the walk never starts again from the path's
 * text. RequireTrustedHostFile adds a report of the refusal and passes the error on;
 * RequireTrustedFile first maps a Windows path to its host path.
 */
#include "platform/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/host_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

namespace {

// Deeper paths than this are not walked.
constexpr std::size_t kMaxComponents = 512;

BOOL Refuse(DWORD error, std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  SetLastError(error);
  return FALSE;
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// What is wrong with one object on the way, or nothing. A folder others may write passes
// only when sticky: the next object's owner is checked in its turn.
std::string Fault(const struct stat& st, bool last) {
  if (!TrustedOwner(st.st_uid)) return "belongs to uid " + std::to_string(st.st_uid);
  // The group counts like everyone else: a folder of mode 0775 is refused, one of mode 1777 passes
  // through its sticky bit, and a file of mode 0664 is refused.
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (last) {
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (othersWrite) return "is writable by group or others";
  } else if (othersWrite && (st.st_mode & S_ISVTX) == 0) {
    return "is writable by group or others";
  }
  return {};
}

}  // namespace

BOOL CheckTrustedHostFile(std::string_view hostPath, std::string* why) {
  // A NUL must be caught here, because openat takes C strings and would look up only the part
  // before it.
  if (hostPath.empty() || hostPath.front() != '/' || hostPath.find('\0') != std::string_view::npos) {
    return Refuse(ERROR_BAD_PATHNAME, why, "not an absolute path");
  }
  std::vector<std::string> parts;
  // Empty parts are skipped, so "/a//b/" gives "a" and "b".
  for (std::size_t start = 1; start <= hostPath.size();) {
    const std::size_t slash = std::min(hostPath.find('/', start), hostPath.size());
    const std::string_view part = hostPath.substr(start, slash - start);
    if (part == "." || part == "..") return Refuse(ERROR_BAD_PATHNAME, why, "names \".\" or \"..\"");
    if (!part.empty()) parts.emplace_back(part);
    start = slash + 1;
  }
  if (parts.empty() || parts.size() > kMaxComponents) return Refuse(ERROR_BAD_PATHNAME, why, "names no file");

  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return FailFromErrno(errno);
  std::string walked;
  struct stat st;
  if (::fstat(current.get(), &st) != 0) return FailFromErrno(errno);
  if (std::string fault = Fault(st, false); !fault.empty()) return Refuse(ERROR_ACCESS_DENIED, why, "/ " + fault);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    walked += "/" + parts[i];
    // Without O_DIRECTORY the last object opens whatever its kind, which leaves it to Fault to
    // name one that is not a regular file.
    const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
    const int next = ::openat(current.get(), parts[i].c_str(), flags);
    if (next < 0) {
      // Kept because fstatat may overwrite errno.
      const int error = errno;
      struct stat entry;
      // With O_DIRECTORY a link fails just as a plain file does, so the entry itself is examined
      // to tell the two apart.
      if (::fstatat(current.get(), parts[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        return Refuse(ERROR_STOPPED_ON_SYMLINK, why, walked + " is a link");
      }
      if (error == ENOENT || error == ENOTDIR) {
        return Refuse(last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, why, walked + " does not exist");
      }
      if (why != nullptr) *why = walked + " cannot be opened";
      return FailFromErrno(error);
    }
    current.reset(next);
    // Judges the object that was opened, not its name, which may meanwhile lead elsewhere.
    if (::fstat(current.get(), &st) != 0) return FailFromErrno(errno);
    // O_PATH with O_NOFOLLOW opens a final link itself rather than failing.
    if (S_ISLNK(st.st_mode)) return Refuse(ERROR_STOPPED_ON_SYMLINK, why, walked + " is a link");
    if (std::string fault = Fault(st, last); !fault.empty()) {
      return Refuse(ERROR_ACCESS_DENIED, why, walked + " " + fault);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RequireTrustedHostFile(std::string_view hostPath, std::string_view use) {
  std::string why;
  if (CheckTrustedHostFile(hostPath, &why)) return TRUE;
  // Saved so that the caller gets the check's error whatever the report does to the last error.
  const DWORD error = GetLastError();
  ReportSystemEvent(SystemEventLevel::kWarning,
                    "Refused to " + std::string(use) + " " + std::string(hostPath) + ": " + why);
  SetLastError(error);
  return FALSE;
}

BOOL RequireTrustedFile(std::string_view windowsPath, std::string_view use) {
  std::string host;
  if (!ToHostPath(windowsPath, host)) {
    ReportSystemEvent(SystemEventLevel::kWarning,
                      "Refused to " + std::string(use) + " " + std::string(windowsPath) + ": no host file");
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return RequireTrustedHostFile(host, use);
}

}  // namespace platform
