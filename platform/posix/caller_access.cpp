// The thread's file access as another user's. Linux keeps credentials per thread: the
// raw system calls below change the calling thread only (the C library's setgroups would
// change every thread of the process). A file-system user other than root also takes the
// file-system privileges out of effect; the rest are taken out with capset, and all come
// back from the permitted set afterwards.
#include "platform/caller_access.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/posix/file_object.h"
#include "platform/posix/host_error.h"
#include "platform/posix/host_names.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/registry_store.h"

namespace platform {

namespace {

thread_local const CallerIdentity* tActingCaller = nullptr;

struct Capabilities {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

bool GetCapabilities(Capabilities& caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, caps.data) == 0;
}

bool SetCapabilities(const Capabilities& caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, caps.data) == 0;
}

// setfsuid and setfsgid answer the previous value and report no failure: asking with an
// id that is never valid changes nothing and tells the current one.
uid_t FsUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t FsGid() { return static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

bool SetGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

bool GetGroups(std::vector<gid_t>& groups) {
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return false;
  groups.resize(static_cast<std::size_t>(count));
  return ::getgroups(count, groups.data()) == count;
}

// The descriptor of an open folder; -1 with ERROR_INVALID_HANDLE for anything else.
int FolderFd(HANDLE folder) {
  std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(folder);
  if (!object || !object->directory()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return object->fd();
}

// Write and search on the folder, checked by the system as the acting caller.
BOOL CallerMayWrite(int folderFd, const CallerIdentity& caller) {
  CallerFileAccess access(caller);
  if (!access.Active()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

struct CallerFileAccess::Saved {
  uid_t fsuid;
  gid_t fsgid;
  std::vector<gid_t> groups;
  Capabilities caps;
};

CallerFileAccess::CallerFileAccess(const CallerIdentity& caller) {
  if (caller.uid == ::geteuid()) {
    active_ = true;  // its own rights already
    return;
  }
  // The machine's stores stay the service's own: opened now, they are not opened (and
  // refused) with the caller's access.
  if (const std::shared_ptr<RegistryStore> registry = RegistryStore::Current()) (void)registry->OpenForWriting();
  if (const std::shared_ptr<MetadataStore> metadata = MetadataStore::Current()) metadata->OpenForWriting();
  auto saved = std::make_unique<Saved>();
  saved->fsuid = FsUid();
  saved->fsgid = FsGid();
  if (!GetGroups(saved->groups) || !GetCapabilities(saved->caps)) return;
  const std::vector<gid_t> groups(caller.groups.begin(), caller.groups.end());
  Capabilities none = saved->caps;
  for (auto& part : none.data) part.effective = 0;
  saved_ = std::move(saved);
  // Groups first: changing them needs the privileges the later steps take away.
  if (SetGroups(groups)) {
    ::syscall(SYS_setfsgid, static_cast<gid_t>(caller.gid));
    ::syscall(SYS_setfsuid, static_cast<uid_t>(caller.uid));
    active_ = FsUid() == caller.uid && FsGid() == caller.gid && SetCapabilities(none);
  }
  if (active_) return;
  platform::OutputDebugString("Cannot take the file access of uid " + std::to_string(caller.uid));
  Restore();
}

CallerFileAccess::~CallerFileAccess() { Restore(); }

void CallerFileAccess::Restore() {
  if (!saved_) return;
  const Saved& saved = *saved_;
  // The privileges first: giving back the ids and groups needs them.
  const bool restored = SetCapabilities(saved.caps) && (::syscall(SYS_setfsuid, saved.fsuid), FsUid() == saved.fsuid) &&
                        (::syscall(SYS_setfsgid, saved.fsgid), FsGid() == saved.fsgid) && SetGroups(saved.groups) &&
                        SetCapabilities(saved.caps);
  if (!restored) {
    platform::OutputDebugString("A thread could not take back its own file access: the process ends");
    std::abort();
  }
  saved_.reset();
  active_ = false;
}

ActingForCaller::ActingForCaller(const CallerIdentity& caller) : previous_(tActingCaller), caller_(caller) {
  tActingCaller = &caller_;
}

ActingForCaller::~ActingForCaller() { tActingCaller = previous_; }

const CallerIdentity* ActingCaller() { return tActingCaller; }

BOOL CallerMayRemove(HANDLE folder, std::string_view name) {
  const CallerIdentity* caller = ActingCaller();
  if (caller == nullptr) return TRUE;
  const int fd = FolderFd(folder);
  if (fd < 0) return FALSE;
  const std::string host = HostNameOf(name);
  struct stat folderStat, entryStat;
  if (host.empty() || ::fstat(fd, &folderStat) != 0 ||
      ::fstatat(fd, host.c_str(), &entryStat, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailFromErrno(errno);
  }
  // In a sticky folder only the entry's owner or the folder's may remove an entry.
  if ((folderStat.st_mode & S_ISVTX) != 0 && entryStat.st_uid != caller->uid && folderStat.st_uid != caller->uid) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return CallerMayWrite(fd, *caller);
}

BOOL CallerMayCreateIn(HANDLE folder) {
  const CallerIdentity* caller = ActingCaller();
  if (caller == nullptr) return TRUE;
  const int fd = FolderFd(folder);
  return fd >= 0 && CallerMayWrite(fd, *caller);
}

namespace {

// The first (real) id of a "Uid:" or "Gid:" line of a process's status.
std::optional<std::uint32_t> StatusId(std::istream& status, std::string_view key) {
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    long long id = -1;
    if (fields >> id && id >= 0 && id < static_cast<long long>(static_cast<std::uint32_t>(-1)))
      return static_cast<std::uint32_t>(id);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> ProcessOwner(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  return StatusId(status, "Uid:");
}

std::optional<std::uint32_t> ProcessGroup(int pid, std::uint32_t owner) {
  if (pid <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Uid comes before Gid in the file.
  if (StatusId(status, "Uid:") != std::optional<std::uint32_t>(owner)) return std::nullopt;
  return StatusId(status, "Gid:");
}

}  // namespace platform
