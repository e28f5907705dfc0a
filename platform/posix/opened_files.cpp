#include "platform/opened_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/opened_file.h"
#include "platform/posix/paths.h"

namespace platform {

namespace {

struct HeldFile {
  const std::string* hostPath;
  const std::string* windowsPath;
  int descriptor;
};

// The protection library sets it, the engine and its scan-engine core open the file: one
// slot a thread for every module of the process, as the layer is one library.
HeldFile& Slot() {
  static thread_local HeldFile held{nullptr, nullptr, -1};
  return held;
}

// The Windows path as the drive map writes it: a long path's prefix is no part of it.
std::string_view Unprefixed(std::string_view path) {
  for (const std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (path.substr(0, prefix.size()) == prefix) return path.substr(prefix.size());
  }
  return path;
}

bool SameWindowsPath(std::string_view a, std::string_view b) {
  // The drive letter alone is the same in either case.
  if (a.size() != b.size() || a.size() < 2 || a[1] != ':') return a == b;
  return (a[0] | 0x20) == (b[0] | 0x20) && a.substr(1) == b.substr(1);
}

}  // namespace

ScopedOpenedFile::ScopedOpenedFile(std::string hostPath, int descriptor)
    : hostPath_(std::move(hostPath)), descriptor_(descriptor) {
  // Written lexically from the host path, through the drive map alone.
  const DWORD error = GetLastError();
  if (!FromHostPath(hostPath_, windowsPath_)) windowsPath_.clear();
  SetLastError(error);
  HeldFile& held = Slot();
  outerPath_ = held.hostPath;
  outerWindowsPath_ = held.windowsPath;
  outerDescriptor_ = held.descriptor;
  held = HeldFile{&hostPath_, &windowsPath_, descriptor_};
}

ScopedOpenedFile::~ScopedOpenedFile() { Slot() = HeldFile{outerPath_, outerWindowsPath_, outerDescriptor_}; }

int HeldDescriptorOf(const std::string& host) {
  const HeldFile& held = Slot();
  return held.hostPath != nullptr && *held.hostPath == host ? held.descriptor : -1;
}

int HeldCopyOf(const std::string& host) {
  const int held = HeldDescriptorOf(host);
  if (held < 0) return -1;
  const int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool HeldHostOf(std::string_view path, std::string& host) {
  const HeldFile& held = Slot();
  if (held.hostPath == nullptr || held.descriptor < 0 || held.windowsPath == nullptr || held.windowsPath->empty() ||
      !SameWindowsPath(Unprefixed(path), *held.windowsPath)) {
    return false;
  }
  host = *held.hostPath;
  return true;
}

bool HeldFolderOf(std::string_view path, std::string& hostFolder, std::string& host) {
  const HeldFile& held = Slot();
  if (held.hostPath == nullptr || held.descriptor < 0 || held.windowsPath == nullptr) return false;
  const std::size_t cut = held.windowsPath->find_last_of('\\');
  if (cut == std::string::npos || cut < 2) return false;
  std::string_view folder = Unprefixed(path);
  while (folder.size() > 3 && folder.back() == '\\') folder.remove_suffix(1);
  const std::string_view heldFolder = std::string_view(*held.windowsPath).substr(0, cut == 2 ? 3 : cut);
  if (!SameWindowsPath(folder, heldFolder)) return false;
  hostFolder = HostParent(*held.hostPath);
  host = *held.hostPath;
  return true;
}

}  // namespace platform
