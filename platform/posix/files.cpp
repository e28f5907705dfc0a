#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/drives.h"
#include "platform/posix/host_error.h"
#include "platform/text.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The entry of a host folder whose name equals name without regard to case.
bool FindNoCase(const std::string& folder, std::string_view name, std::string& found) {
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return false;
  bool ok = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (EqualsNoCase(entry->d_name, name)) {
      found = entry->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return ::lstat(hostPath.c_str(), &st) == 0;
}

}  // namespace

bool ToHostPath(std::string_view path, std::string& hostPath) {
  if (StartsWith(path, "\\\\?\\") || StartsWith(path, "\\??\\")) path.remove_prefix(4);
  if (StartsWith(path, "\\\\") || StartsWith(path, "UNC\\")) {
    SetLastError(ERROR_BAD_NETPATH);  // no network shares on this machine
    return false;
  }
  if (path.size() < 2 || path[1] != ':') {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::optional<Drive> drive = FindDrive(path[0]);
  if (!drive) {
    SetLastError(ERROR_INVALID_DRIVE);
    return false;
  }
  std::vector<std::string_view> parts;
  std::size_t i = 2;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    const std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (part.find('\0') != std::string_view::npos) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    parts.push_back(part);
  }
  std::string host = drive->hostFolder == "/" ? std::string() : drive->hostFolder;
  bool resolving = true;  // once a level is missing, the rest is taken as written
  for (std::string_view part : parts) {
    std::string name(part);
    if (resolving && !Exists(host + "/" + name)) {
      std::string found;
      if (FindNoCase(host, part, found)) {
        name = found;
      } else {
        resolving = false;
      }
    }
    host += "/";
    host += name;
  }
  hostPath = host.empty() ? "/" : host;
  return true;
}

BOOL CreateDirectory(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return FALSE;
  if (::mkdir(host.c_str(), 0777) == 0) return TRUE;
  if (errno == ENOENT) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return FailFromErrno(errno);
}

DWORD GetFileAttributes(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

bool GetFileSize(std::string_view path, std::uint64_t& size) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return FailFromErrno(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

BOOL DeleteFile(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(host.c_str()) != 0) return FailFromErrno(errno);
  return TRUE;
}

BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags) {
  std::string hostFrom;
  std::string hostTo;
  if (!ToHostPath(from, hostFrom) || !ToHostPath(to, hostTo)) return FALSE;
  const unsigned how = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), how) != 0) {
    return FailFromErrno(errno);
  }
  return TRUE;
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
  std::string host;
  if (!ToHostPath(path, host)) return nullptr;
  std::FILE* file = std::fopen(host.c_str(), mode);
  if (file == nullptr) {
    const int error = errno;
    const std::size_t slash = host.rfind('/');
    const bool parentMissing = error == ENOENT && slash != std::string::npos && slash > 0 && !Exists(host.substr(0, slash));
    SetLastError(parentMissing ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
  }
  return file;
}

}  // namespace platform
