/*
 * Carries out Win32 file calls on a POSIX host: a path is resolved by ToHostPath, checked against
 * locks, write bits and share modes, then handed to the host's own calls, with failures reported
 * through the last error. CreateFile opens a descriptor, wraps it in a FileObject and enters it in
 * a table keyed by device and inode; ReadFile, WriteFile and the other handle calls find the
 * object again through FileOf. That table lets deletes, moves, copies and later opens see the
 * handles this process still holds, until OnClose takes the entry out. Calls that create, rename
 * or remove an entry tell the metadata store afterwards, so the attributes kept there follow the
 * name.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_info.h"
#include "platform/posix/file_object.h"
#include "platform/posix/host_error.h"
#include "platform/posix/host_names.h"
#include "platform/posix/long_paths.h"
#include "platform/posix/immortal.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/opened_file.h"
#include "platform/posix/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr DWORD kSharingViolation = ERROR_SHARING_VIOLATION;

// Open files of this process by (device, inode).
struct ShareTable {
  // Guards the map below; hold it for a whole search, since OnClose on another thread may erase
  // entries.
  std::mutex mutex;
  // The pointers do not own their objects: an entry must be gone before its object is. A multimap,
  // because one file may be open through several handles; hard links to it share the key too.
  std::multimap<std::pair<dev_t, ino_t>, FileObject*> open;
};

ShareTable& Shares() { return Immortal<ShareTable>(); }

// Share modes work both ways: what the new open wants must be shared by the other handle, and what
// the other handle has must be shared by the new open. For example, a holder reading with
// FILE_SHARE_READ refuses a newcomer that asks to write, whatever the newcomer itself shares.
bool Conflicts(const DataAccess& access, DWORD share, const DataAccess& otherAccess, DWORD otherShare) {
  return (access.read && !(otherShare & FILE_SHARE_READ)) || (access.write && !(otherShare & FILE_SHARE_WRITE)) ||
         (access.remove && !(otherShare & FILE_SHARE_DELETE)) || (otherAccess.read && !(share & FILE_SHARE_READ)) ||
         (otherAccess.write && !(share & FILE_SHARE_WRITE)) || (otherAccess.remove && !(share & FILE_SHARE_DELETE));
}

std::shared_ptr<MetadataStore> Store() { return MetadataStore::Current(); }

// Without a metadata store nothing counts as locked.
bool IsLocked(const std::string& host) {
  const std::shared_ptr<MetadataStore> store = Store();
  return store && store->IsLocked(host);
}

// Read-only means that no class of user may write: 0444 qualifies, while 0464 does not because the
// group bit is set.
bool WriteBitsClear(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The last error of a host path that does not exist: the file, or a folder on the way.
BOOL FailMissing(const std::string& host) {
  // Windows callers tell the two apart: a missing name in an existing folder is
  // ERROR_FILE_NOT_FOUND, a missing folder is ERROR_PATH_NOT_FOUND.
  SetLastError(HostIsDirectory(HostParent(host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  return FALSE;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Syncing a file does not make its name durable; that takes an fsync of the folder holding the
// entry. A folder that cannot be opened is passed over, as the operation itself has already been
// done.
void SyncFolderOf(const std::string& host) {
  const int fd = ::open(HostParent(host).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Copies the content of one host file to another, created or truncated; the copy is
// synced. On failure the target is removed again.
bool CopyHostFile(const std::string& from, const std::string& to, const struct stat& source) {
  const int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) return FailFromErrno(errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    // Kept before the close, which may overwrite errno.
    const int error = errno;
    ::close(in);
    return FailFromErrno(error);
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  int error = 0;
  // The offset in the target that the source has been read up to. It moves on over skipped zeros
  // as well, so it can be ahead of both the target's size and its file position.
  off_t written = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ok = false;
      break;
    }
    if (got == 0) break;
    // Runs of zeros become holes, so sparse files stay sparse.
    const bool zeros = std::all_of(buffer.begin(), buffer.begin() + got, [](char c) { return c == 0; });
    // Only a buffer made wholly of zeros is skipped. With full 1 MiB reads, a 3 MiB file whose
    // middle MiB is zero is written at offsets 0 and 2 MiB, and the gap becomes the hole.
    if (zeros) {
      written += got;
      continue;
    }
    // After a skipped buffer the file position still stands where the last write ended, so it has
    // to be moved to the true offset first.
    if (::lseek(out, written, SEEK_SET) < 0) {
      error = errno;
      ok = false;
      break;
    }
    // A write may take fewer bytes than offered; the loop goes on from where it stopped until the
    // buffer is out.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        error = errno;
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
    written += got;
  }
  // Zeros at the end were skipped and never written, so the size must be set here. A 3 MiB file
  // ending in a zero MiB would otherwise come out as 2 MiB.
  if (ok && ::ftruncate(out, written) != 0) {
    error = errno;
    ok = false;
  }
  // The mode given to open is cut by the umask, so the source's permission bits are set
  // explicitly. Coming after the writes, a read-only source gives a read-only copy without
  // hindering them.
  if (ok) ::fchmod(out, source.st_mode & 07777);
  if (ok && ::fsync(out) != 0) {
    error = errno;
    ok = false;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so this counts as a failure of the
  // copy. An earlier error is kept in preference to this one.
  if (::close(out) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(to.c_str());
    return FailFromErrno(error);
  }
  SyncFolderOf(to);  // the copy's name is durable too before anyone removes the original
  return true;
}

// On null the last error is already set, so callers just return FALSE. The shared pointer keeps
// the object alive for the length of the call.
std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Pipes, sockets and devices are never opened through a path: opening a pipe waits for a
// writer, and reading a device has no end.
bool IsSpecial(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

// Opens without waiting on whatever took the path's place since it was checked, and keeps
// the descriptor only when it is a regular file (or a folder, where allowed); st gets what
// it is. O_NONBLOCK stays: it changes nothing for a regular file.
int OpenChecked(const std::string& host, int how, bool folderAllowed, struct stat& st) {
  // O_NOCTTY keeps a terminal that turns up at the path from becoming the process's controlling
  // terminal.
  const int fd = OpenHost(host, how | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // The test is made on the descriptor, not the path, so it holds for the very object that was
  // opened.
  if (!S_ISREG(st.st_mode) && !(folderAllowed && S_ISDIR(st.st_mode))) {
    ::close(fd);
    // No system call failed here, so errno 0 serves as the mark for an unsuitable kind of file;
    // OpenCheckedError turns it into ERROR_CANT_ACCESS_FILE.
    errno = 0;
    return -1;
  }
  return fd;
}

// The last error of a failed OpenChecked; noFollow: the open was not to follow a link.
DWORD OpenCheckedError(const std::string& host, bool noFollow = false) {
  // Read before anything else, as the folder lookup below may change errno. For the same reason
  // callers must ask for this error before they close or open anything.
  const int error = errno;
  if (error == 0) return ERROR_CANT_ACCESS_FILE;
  // With O_NOFOLLOW, ELOOP means that the last part of the path is a link; without it, the links
  // on the way go round in a circle or are too many.
  if (error == ELOOP && noFollow) return ERROR_STOPPED_ON_SYMLINK;
  if (error == ENOENT) return HostIsDirectory(HostParent(host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (error == EEXIST) return ERROR_FILE_EXISTS;
  return ErrorFromErrno(error);
}

}  // namespace

// Tests in the order lock, read-only, share mode, and the first one that fails decides the last
// error. The caller passes an lstat, so for a link it is the link itself that is judged.
BOOL CheckRemovable(const std::string& host, const struct stat& st) {
  if (IsLocked(host)) return FailWith(kSharingViolation);
  // The mode bits of a symbolic link say nothing about whether it may be removed, so links skip
  // this test.
  if (!S_ISLNK(st.st_mode) && WriteBitsClear(st)) return FailWith(ERROR_ACCESS_DENIED);
  DataAccess remove;
  remove.remove = true;
  // Sharing everything leaves one way to conflict: a handle that was opened without
  // FILE_SHARE_DELETE.
  if (ShareConflict(st.st_dev, st.st_ino, remove, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
    return FailWith(kSharingViolation);
  }
  return TRUE;
}

// The Unix epoch itself gives 116444736000000000, split into high 0x019DB1DE and low 0xD53E8000.
// Nanoseconds are cut, not rounded: 250 adds 2 ticks. Seconds before 1970 come out right as well,
// because the unsigned sum wraps back: -1 gives 11644473599 seconds.
FILETIME ToFileTime(const struct timespec& ts) {
  // 100-nanosecond intervals since 1601-01-01.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                              static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

DWORD AttributesOf(const std::string& host, const struct stat& linkStat) {
  DWORD attributes = 0;
  if (S_ISLNK(linkStat.st_mode)) {
    // A symbolic link is a reparse point; one to a folder is a junction.
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (HostIsDirectory(host)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(linkStat.st_mode)) {
    // A folder without write bits is not reported as read-only, since this branch is taken before
    // the write bits are looked at.
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (WriteBitsClear(linkStat)) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (const std::shared_ptr<MetadataStore> store = Store()) attributes |= store->Attributes(host);
  // FILE_ATTRIBUTE_NORMAL stands for the absence of other attributes, so it is returned only when
  // no bit was set.
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Reduces an access mask to what share modes are about. GENERIC_WRITE | DELETE gives write and
// remove but not read. A mask that asks for no data access gives three false values, yet the share
// mode of such an open still counts in Conflicts.
DataAccess AccessOf(DWORD access) {
  DataAccess data;
  data.read = (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) != 0;
  data.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  data.remove = (access & (DELETE | GENERIC_ALL)) != 0;
  return data;
}

FileObject::FileObject(FileOpening opening)
    : fd_(opening.fd),
      host_(std::move(opening.host)),
      access_(opening.access),
      share_(opening.share),
      device_(opening.device),
      inode_(opening.inode),
      directory_(opening.directory) {}

// Covers an object dropped without its handle being closed. After an earlier OnClose this does
// nothing.
FileObject::~FileObject() { OnClose(); }

// May run twice, from the handle's close and from the destructor; registered_ and the -1 in fd_
// make the second run harmless. The entry leaves the table before the descriptor closes: while the
// descriptor is open the host cannot give the inode number to another file, so an entry never
// stands for a different one.
void FileObject::OnClose() {
  if (registered_) {
    ShareTable& table = Shares();
    std::lock_guard lock(table.mutex);
    auto [first, last] = table.open.equal_range({device_, inode_});
    for (auto it = first; it != last; ++it) {
      // Other handles to the same file have the same key, so the entry is picked by its pointer.
      if (it->second == this) {
        table.open.erase(it);
        break;
      }
    }
    registered_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Compares with each handle held on the file and stops at the first conflict. It only asks:
// nothing is recorded until RegisterOpen, and a file that nobody here holds has no conflict.
bool ShareConflict(dev_t device, ino_t inode, const DataAccess& access, DWORD share) {
  ShareTable& table = Shares();
  std::lock_guard lock(table.mutex);
  auto [first, last] = table.open.equal_range({device, inode});
  for (auto it = first; it != last; ++it) {
    if (Conflicts(access, share, it->second->access(), it->second->share())) return true;
  }
  return false;
}

// The object's device and inode must be final, since OnClose looks the entry up under the same
// pair.
void RegisterOpen(FileObject* object) {
  ShareTable& table = Shares();
  std::lock_guard lock(table.mutex);
  table.open.emplace(std::make_pair(object->device(), object->inode()), object);
}

BOOL CreateDirectory(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return FALSE;
  if (Faulted("CreateDirectory", host)) return FALSE;
  if (::mkdir(host.c_str(), 0777) == 0) {
    // Attributes left from an earlier entry of this name must not pass to the new folder.
    if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
    return TRUE;
  }
  // mkdir reports ENOENT when a folder on the way is missing, never for the new name itself.
  if (errno == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND);
  return FailFromErrno(errno);
}

BOOL RemoveDirectory(std::string_view path) {
  std::string full;
  if (GetFullPathName(path, full) == 0) return FALSE;
  // Tested on the full path, so that a relative path leading to a root is caught too.
  if (IsRootPath(full)) return FailWith(ERROR_ACCESS_DENIED);
  std::string host;
  if (!ToHostPath(full, host)) return FALSE;
  if (Faulted("RemoveDirectory", host)) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return FailMissing(host);
    return FailFromErrno(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    // A junction goes; what it points to stays.
    if (!HostIsDirectory(host)) return FailWith(ERROR_DIRECTORY);
    if (::unlink(host.c_str()) != 0) return FailFromErrno(errno);
  } else {
    if (!S_ISDIR(st.st_mode)) return FailWith(ERROR_DIRECTORY);
    if (::rmdir(host.c_str()) != 0) {
      // POSIX lets rmdir report a folder that still has entries with either of these codes.
      if (errno == ENOTEMPTY || errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
      return FailFromErrno(errno);
    }
  }
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
  return TRUE;
}

DWORD GetFileAttributes(std::string_view path) {
  std::string host;
  // Taken before ToHostPath, because the look to be reused below is the one made while the path is
  // resolved.
  const std::uint64_t mark = RecentStatMark();
  if (!ToHostPath(path, host)) return INVALID_FILE_ATTRIBUTES;
  if (Faulted("GetFileAttributes", host)) return INVALID_FILE_ATTRIBUTES;
  // The entry a listing has just handed out: its answer is this one.
  if (DWORD listed = 0; ListedEntryAttributes(path, listed)) return listed;
  // Else the lstat the resolution has just made of the path, when it made one.
  struct stat st;
  if (const std::optional<RecentLook> recent = TakeRecentStat(host, mark)) {
    st = recent->st;
  } else if (StatHost(host, st, false) != 0) {
    if (errno == ENOENT) {
      FailMissing(host);
    } else {
      // ENOTDIR means that a file stands where the path needs a folder, which Windows reports as a
      // missing path.
      SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    }
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(host, st);
}

BOOL GetFileAttributesEx(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (data == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::string host;
  const std::uint64_t mark = RecentStatMark();
  if (!ToHostPath(path, host)) return FALSE;
  if (Faulted("GetFileAttributesEx", host)) return FALSE;
  struct stat linkStat;
  if (const std::optional<RecentLook> recent = TakeRecentStat(host, mark)) {
    linkStat = recent->st;
  } else if (StatHost(host, linkStat, false) != 0) {
    if (errno == ENOENT) return FailMissing(host);
    return FailWith(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
  }
  struct stat st = linkStat;
  // Times and size are those of a link's target, while the attributes below describe the link.
  // When the target cannot be read, as with a dangling link, the link's own values are put back.
  if (S_ISLNK(linkStat.st_mode) && StatHost(host, st, true) != 0) st = linkStat;
  data->dwFileAttributes = AttributesOf(host, linkStat);
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  const std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  // The size is given in two halves: 5 GiB, or 0x140000000, becomes high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL SetFileAttributes(std::string_view path, DWORD attributes) {
  std::string host;
  if (!ToHostPath(path, host)) return FALSE;
  if (Faulted("SetFileAttributes", host)) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return FailMissing(host);
    return FailFromErrno(errno);
  }
  // Only regular files carry read-only in their mode. For folders and links the mode stays as it
  // is and the attributes go to the metadata store alone.
  if (S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else if (WriteBitsClear(st)) {
      // Only the owner's bit comes back, and only if no write bit is set: 0664 made read-only is
      // 0444, and clearing that gives 0644. A file that is already writable keeps its mode.
      mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0) return FailFromErrno(errno);
  }
  const std::shared_ptr<MetadataStore> store = Store();
  if (store && !store->SetAttributes(host, attributes)) return FailWith(ERROR_CANTWRITE);
  return TRUE;
}

bool GetFileSize(std::string_view path, std::uint64_t& size) {
  std::string host;
  const std::uint64_t mark = RecentStatMark();
  if (!ToHostPath(path, host)) return false;
  struct stat st;
  // The resolution has just looked at the path: its answer stands unless it names a link.
  const std::optional<RecentLook> recent = TakeRecentStat(host, mark);
  // The size wanted is that of a link's target, so a look at the link itself cannot serve and the
  // path is looked up again, following it.
  const bool known = recent && !S_ISLNK(recent->st.st_mode);
  if (known) {
    st = recent->st;
  } else if (StatHost(host, st, true) != 0) {
    return FailFromErrno(errno);
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

BOOL DeleteFile(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, host)) return FALSE;
  if (Faulted("DeleteFile", host)) return FALSE;
  struct stat st;
  // lstat, so that a link is deleted and not what it points to. A link to a folder therefore
  // passes the folder test below.
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return FailMissing(host);
    return FailFromErrno(errno);
  }
  if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  if (!CheckRemovable(host, st)) return FALSE;
  if (::unlink(host.c_str()) != 0) return FailFromErrno(errno);
  // Only after the unlink has worked; a later file of the same name then starts without the old
  // attributes.
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
  return TRUE;
}

// Renames on the host and falls back to copy and delete between file systems. The source may be
// read-only, unlike in DeleteFile, but it must not be locked or held by a handle without
// FILE_SHARE_DELETE.
BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags) {
  std::string hostFrom;
  std::string hostTo;
  if (!ToHostPath(from, hostFrom) || !ToHostPath(to, hostTo)) return FALSE;
  if (Faulted("MoveFileEx", hostFrom)) return FALSE;
  struct stat source;
  if (::lstat(hostFrom.c_str(), &source) != 0) {
    if (errno == ENOENT) return FailMissing(hostFrom);
    return FailFromErrno(errno);
  }
  if (IsLocked(hostFrom)) return FailWith(kSharingViolation);
  {
    DataAccess remove;
    remove.remove = true;
    if (ShareConflict(source.st_dev, source.st_ino, remove, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
      return FailWith(kSharingViolation);
    }
  }
  if (hostTo == hostFrom) {
    // The same entry named in another case: a rename to the case as written.
    const std::size_t slash = to.find_last_of("\\/");
    // For "C:\data\README.txt" this is "README.txt". Resolving the path gave the existing entry's
    // name, so the wanted spelling has to come from the caller's text.
    const std::string_view leaf = slash == std::string_view::npos ? to : to.substr(slash + 1);
    // A path that ends in a slash gives no new name, so there is nothing to rename.
    if (leaf.empty()) return TRUE;
    hostTo = JoinHost(HostParent(hostFrom), HostNameOf(leaf));
    if (hostTo == hostFrom) return TRUE;
  } else {
    struct stat target;
    if (::lstat(hostTo.c_str(), &target) == 0) {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
      // An existing folder is not replaced, even with MOVEFILE_REPLACE_EXISTING.
      if (S_ISDIR(target.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
      if (!CheckRemovable(hostTo, target)) return FALSE;
    }
  }
  if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
    const int error = errno;
    // The source was found above, so ENOENT here is taken as a missing folder on the target's
    // side.
    if (error == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND);
    if (error != EXDEV) return FailFromErrno(error);
    // Only regular files can be carried over by copying; folders and links stay within their file
    // system.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(source.st_mode)) return FailWith(ERROR_NOT_SAME_DEVICE);
    // Another host file system: the copy is durable before the original goes.
    if (!CopyHostFile(hostFrom, hostTo, source)) return FALSE;
    // If the original cannot be removed, the copy goes again, so that a failed move does not leave
    // the file in both places.
    if (::unlink(hostFrom.c_str()) != 0) {
      const int unlinkError = errno;
      ::unlink(hostTo.c_str());
      return FailFromErrno(unlinkError);
    }
  }
  // A rename changes two folders, and both have to be synced before the move is durable.
  if (flags & MOVEFILE_WRITE_THROUGH) {
    SyncFolderOf(hostTo);
    SyncFolderOf(hostFrom);
  }
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Move(hostFrom, hostTo);
  return TRUE;
}

BOOL CopyFile(std::string_view from, std::string_view to, BOOL failIfExists) {
  std::string hostFrom;
  std::string hostTo;
  if (!ToHostPath(from, hostFrom) || !ToHostPath(to, hostTo)) return FALSE;
  if (Faulted("CopyFile", hostFrom)) return FALSE;
  struct stat source;
  // Follows links: the content copied is that of the link's target.
  if (::stat(hostFrom.c_str(), &source) != 0) {
    if (errno == ENOENT) return FailMissing(hostFrom);
    return FailFromErrno(errno);
  }
  if (S_ISDIR(source.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  {
    DataAccess read;
    read.read = true;
    // FILE_SHARE_DELETE is left out, so a source that is held with delete access cannot be copied,
    // nor can one whose holder does not share reading.
    if (ShareConflict(source.st_dev, source.st_ino, read, FILE_SHARE_READ | FILE_SHARE_WRITE)) {
      return FailWith(kSharingViolation);
    }
  }
  struct stat target;
  if (::stat(hostTo.c_str(), &target) == 0) {
    if (failIfExists) return FailWith(ERROR_FILE_EXISTS);
    // CopyHostFile truncates the target on opening it, so copying a file onto itself, through a
    // hard link or a symbolic link for instance, would empty it before it is read.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return FailWith(kSharingViolation);
    if (S_ISDIR(target.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (IsLocked(hostTo)) return FailWith(kSharingViolation);
    if (WriteBitsClear(target)) return FailWith(ERROR_ACCESS_DENIED);
    DataAccess write;
    write.write = true;
    // Sharing nothing makes any handle with read, write or delete access a conflict, as does a
    // handle that does not share writing.
    if (ShareConflict(target.st_dev, target.st_ino, write, 0)) return FailWith(kSharingViolation);
  } else if (!HostIsDirectory(HostParent(hostTo))) {
    return FailWith(ERROR_PATH_NOT_FOUND);
  }
  if (!CopyHostFile(hostFrom, hostTo, source)) return FALSE;
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Copy(hostFrom, hostTo);
  return TRUE;
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
  std::string host;
  const std::uint64_t mark = RecentStatMark();
  if (!ToHostPath(path, host)) return nullptr;
  // "w" and "a" write, and "+" adds writing to "r"; "r" and "rb" only read.
  const bool writes = std::strpbrk(mode, "wa+") != nullptr;
  if (const int held = writes ? -1 : HeldDescriptorOf(host); held >= 0) {
    // The file this thread holds open for the path, read from its start.
    const int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    // A duplicated descriptor shares its file position with the held one, which may stand
    // anywhere, so it is moved to the start.
    std::FILE* file = fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, mode) : nullptr;
    if (file == nullptr) {
      SetLastError(ErrorFromErrno(errno));
      if (fd >= 0) ::close(fd);
    }
    return file;
  }
  // An lstat that found no link decides: a link in the file's place since is not followed.
  const std::optional<RecentLook> recent = TakeRecentStat(host, mark, !writes);
  // noFollow also says that st is already known and that the file exists, so the lookup below is
  // skipped.
  const bool noFollow = recent && !S_ISLNK(recent->st.st_mode);
  struct stat st;
  if (noFollow) st = recent->st;
  const bool exists = noFollow || StatHost(host, st, true) == 0;
  if (Faulted("OpenFile", host)) return nullptr;
  if (exists && writes && S_ISREG(st.st_mode)) {
    if (IsLocked(host)) {
      SetLastError(kSharingViolation);
      return nullptr;
    }
    if (WriteBitsClear(st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  if (exists) {
    // The run time's own opens share reading and writing.
    DataAccess access;
    // "r" reads and "+" reads as well as writes, so "w" and "a" alone ask for writing only.
    access.read = std::strpbrk(mode, "r+") != nullptr;
    access.write = writes;
    if (ShareConflict(st.st_dev, st.st_ino, access, FILE_SHARE_READ | FILE_SHARE_WRITE)) {
      SetLastError(kSharingViolation);
      return nullptr;
    }
  }
  if (exists && IsSpecial(st)) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  // The flags mirror fopen: "r+" gives O_RDWR, "w" gives O_WRONLY | O_CREAT | O_TRUNC, and "a+"
  // gives O_RDWR | O_CREAT | O_APPEND. O_TRUNC empties the file at the open itself, which is why
  // the lock, read-only and share tests come first.
  int how = std::strchr(mode, '+') != nullptr ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
  if (mode[0] == 'w') how |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') how |= O_CREAT | O_APPEND;
  if (noFollow) how |= O_NOFOLLOW;
  struct stat opened;
  const int fd = OpenChecked(host, how, false, opened);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, mode);
  if (file == nullptr) {
    // The error is worked out before the close below, which may change errno.
    SetLastError(fd < 0 ? OpenCheckedError(host, noFollow) : ErrorFromErrno(errno));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (!exists) {
    if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
  }
  return file;
}

HANDLE CreateFile(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes) {
  // Exactly six characters, as in "\\.\C:", with the drive letter at index 4. Longer device paths
  // go on as ordinary paths.
  if (StartsWith(path, "\\\\.\\") && path.size() == 6 && path[5] == ':') return OpenVolume(path[4], access);
  // The dispositions run without a gap from CREATE_NEW, 1, to TRUNCATE_EXISTING, 5, so a range
  // test is enough.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string host;
  const std::uint64_t mark = RecentStatMark();
  if (!ToHostPath(path, host)) return INVALID_HANDLE_VALUE;
  if (Faulted("CreateFile", host)) return INVALID_HANDLE_VALUE;
  const DataAccess data = AccessOf(access);
  struct stat st;
  // The resolution (or the listing it took) has just looked at the path: its answer stands
  // unless it names a link, and a link in the file's place since is not followed. A
  // listing's answer serves only an open that changes nothing.
  const bool readsOnly = disposition == OPEN_EXISTING && !data.write && !data.remove;
  const std::optional<RecentLook> recent = TakeRecentStat(host, mark, readsOnly);
  const bool listed = recent && recent->listed;
  const bool noFollow = recent && !S_ISLNK(recent->st.st_mode);
  if (noFollow) st = recent->st;
  const bool exists = noFollow || StatHost(host, st, true) == 0;
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    FailMissing(host);
    return INVALID_HANDLE_VALUE;
  }
  if (exists && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  // Noted here but done by ftruncate only after the share test, so that an open refused for
  // sharing leaves the content alone.
  const bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  int fd = -1;
  bool directory = false;
  struct stat opened;
  if (exists && S_ISDIR(st.st_mode)) {
    // Win32 gives a handle to a folder only with FILE_FLAG_BACKUP_SEMANTICS, and a folder has no
    // content to truncate.
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || truncate) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    directory = true;
    fd = OpenHost(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd >= 0 && ::fstat(fd, &opened) != 0) {
      const int error = errno;
      ::close(fd);
      fd = -1;
      errno = error;
    }
  } else if (exists && IsSpecial(st)) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  } else {
    if (exists) {
      // A locked file may still be opened to read; writing, deleting and truncating are refused.
      if ((data.write || data.remove || truncate) && IsLocked(host)) {
        SetLastError(kSharingViolation);
        return INVALID_HANDLE_VALUE;
      }
      if ((data.write || truncate) && WriteBitsClear(st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    int how = data.write ? (data.read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // ftruncate needs a writable descriptor even if the caller did not ask to write. WriteFile
    // still refuses such a handle, because it goes by the access recorded in the object.
    if (truncate && !data.write) how = O_RDWR;
    // With O_EXCL the host itself refuses a file that appeared after the lookup, so CREATE_NEW
    // never opens another's file.
    if (!exists) how |= O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0);
    if (noFollow) how |= O_NOFOLLOW;
    if (listed && noFollow) {
      // A regular file the listing has just looked at, opened without following a link and
      // without waiting: that look stands for the open's own.
      fd = OpenListed(host, how | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      opened = st;
    } else {
      fd = OpenChecked(host, how, false, opened);
    }
  }
  if (fd < 0) {
    SetLastError(OpenCheckedError(host, noFollow));
    return INVALID_HANDLE_VALUE;
  }
  // Tested with the identity of what was really opened, which may differ from the lookup if the
  // path changed in between.
  if (ShareConflict(opened.st_dev, opened.st_ino, data, share)) {
    ::close(fd);
    if (!exists) ::unlink(host.c_str());
    SetLastError(kSharingViolation);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    SetLastError(ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  if (!exists) {
    if (const std::shared_ptr<MetadataStore> store = Store()) {
      store->Forget(host);
      // Read-only is not among these bits because it is kept in the mode, set just below.
      const DWORD kept = flagsAndAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
      if (kept != 0) store->SetAttributes(host, kept);
    }
    // Permissions are checked at open, so the new read-only file can still be written through this
    // descriptor.
    if (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ::fchmod(fd, 0444);
  }
  auto object = std::make_shared<FileObject>(FileOpening{.fd = fd,
                                                         .host = host,
                                                         .access = data,
                                                         .share = share,
                                                         .device = opened.st_dev,
                                                         .inode = opened.st_ino,
                                                         .directory = directory});
  // Truncated or made here, the open's own state is already old.
  if (exists && !truncate) object->SetOpenedIdentity(IdentityOf(opened));
  // The table gets a bare pointer; OnClose takes it out again before the object is gone.
  RegisterOpen(object.get());
  // Windows reports an existing file opened by a creating disposition.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return AddHandle(std::move(object));
}

// Loops until count bytes are in or the file ends. With 10 bytes left and a count of 16 it returns
// TRUE with 10, and the next call returns TRUE with 0, which is how callers see the end.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read) {
  if (read) *read = 0;
  const std::shared_ptr<FileObject> file = FileOf(handle);
  if (!file) return FALSE;
  if (file->directory()) return FailWith(ERROR_INVALID_FUNCTION);
  if (!file->access().read) return FailWith(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && count > 0) return FailWith(ERROR_NOACCESS);
  if (Faulted("ReadFile", file->host())) return FALSE;
  DWORD done = 0;
  while (done < count) {
    const ssize_t got = ::read(file->fd(), static_cast<char*>(buffer) + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno(errno);
    }
    if (got == 0) break;
    done += static_cast<DWORD>(got);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* data, DWORD count, DWORD* written) {
  if (written) *written = 0;
  const std::shared_ptr<FileObject> file = FileOf(handle);
  if (!file) return FALSE;
  if (file->directory()) return FailWith(ERROR_INVALID_FUNCTION);
  if (!file->access().write) return FailWith(ERROR_ACCESS_DENIED);
  if (data == nullptr && count > 0) return FailWith(ERROR_NOACCESS);
  if (Faulted("WriteFile", file->host())) return FALSE;
  DWORD done = 0;
  while (done < count) {
    const ssize_t put = ::write(file->fd(), static_cast<const char*>(data) + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // Unlike ReadFile, a failure still reports the bytes that went out before it.
      if (written) *written = done;
      return FailFromErrno(errno);
    }
    done += static_cast<DWORD>(put);
  }
  if (written) *written = done;
  return TRUE;
}

// Works out the absolute target first, so that a move before the start gets its own Win32 error.
// From position 10, a distance of -11 fails with ERROR_NEGATIVE_SEEK and -10 leads to 0; a target
// past the end of the file is allowed.
BOOL SetFilePointerEx(HANDLE handle, LONGLONG distance, LONGLONG* newPosition, DWORD method) {
  const std::shared_ptr<FileObject> file = FileOf(handle);
  if (!file) return FALSE;
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return FailWith(ERROR_INVALID_PARAMETER);
  }
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = ::lseek(file->fd(), 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) return FailFromErrno(errno);
    base = st.st_size;
  }
  if (base < 0) return FailFromErrno(errno);
  if ((distance < 0 && base < -distance) || (distance > 0 && distance > INT64_MAX - base)) {
    return FailWith(distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
  }
  const off_t target = base + distance;
  if (::lseek(file->fd(), target, SEEK_SET) < 0) return FailFromErrno(errno);
  if (newPosition) *newPosition = target;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LONGLONG* size) {
  const std::shared_ptr<FileObject> file = FileOf(handle);
  if (!file) return FALSE;
  if (size == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return FailFromErrno(errno);
  *size = file->directory() ? 0 : st.st_size;
  return TRUE;
}

// The current position becomes the size: at 100 in a file of 250 bytes the rest is cut off, at 400
// the file grows and the new part reads as zeros. The position itself does not move.
BOOL SetEndOfFile(HANDLE handle) {
  const std::shared_ptr<FileObject> file = FileOf(handle);
  if (!file) return FALSE;
  if (file->directory() || !file->access().write) return FailWith(ERROR_ACCESS_DENIED);
  const off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd(), position) != 0) return FailFromErrno(errno);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  const std::shared_ptr<FileObject> file = FileOf(handle);
  if (!file) return FALSE;
  if (::fsync(file->fd()) != 0) return FailFromErrno(errno);
  return TRUE;
}

}  // namespace platform
