/*
 * Works on files and folders relative to an open folder descriptor, one name at a time, so that no
 * link below a drive's or share's root folder is followed on the way. OpenFolderNoFollow walks a
 * Windows path to a folder handle; the functions ending in At take such a handle, turn a Windows
 * name into one host name and pass it to the system calls that accept a folder descriptor. New
 * descriptors become handles through Wrap. Changes to entries are also told to the metadata store
 * under the host path, and failures leave a Win32 code as the last error.
 */
#include "platform/file_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/drives.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_info.h"
#include "platform/posix/file_object.h"
#include "platform/posix/host_error.h"
#include "platform/posix/host_names.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/opened_file.h"
#include "platform/posix/paths.h"
#include "platform/posix/unique_dir.h"

namespace platform {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kPrivateFolderMode = 0700;
// Files start readable and writable by their owner alone; SetFileOwnership can give them other
// rights afterwards.
constexpr mode_t kNewFileMode = 0600;
// Deeper paths than this are not walked.
constexpr std::size_t kMaxComponents = 512;

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE InvalidWith(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The store may be null, so it is tested before each use.
std::shared_ptr<MetadataStore> Store() { return MetadataStore::Current(); }

// A handle of another kind and the handle of a plain file both end as ERROR_INVALID_HANDLE, so
// callers just return on null. The shared pointer keeps the object alive while the caller works
// with its descriptor.
std::shared_ptr<FileObject> FolderOf(HANDLE handle) {
  std::shared_ptr<FileObject> folder = FindHandleOf<FileObject>(handle);
  if (!folder || !folder->directory()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return folder;
}

FileOwnership OwnershipOf(const struct stat& st) {
  FileOwnership ownership;
  ownership.owner = st.st_uid;
  ownership.group = st.st_gid;
  // Drops the file type and keeps the permission, set-user, set-group and sticky bits: 0100644
  // becomes 0644.
  ownership.mode = st.st_mode & 07777;
  ownership.known = true;
  return ownership;
}

EntryKind KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

// A single component's host name; a Windows name that cannot be one fails.
bool HostComponent(std::string_view windowsName, std::string& hostName) {
  // The result is handed to the system as a single component, so whatever could step out of the
  // open folder is refused: separators, a colon, "." and "..". A NUL would cut the name short in
  // c_str(). The slash is looked for again after the translation, because HostNameOf may return a
  // different text.
  if (windowsName.empty() || windowsName == "." || windowsName == ".." ||
      windowsName.find_first_of("\\/:") != std::string_view::npos || windowsName.find('\0') != std::string_view::npos) {
    return false;
  }
  hostName = HostNameOf(windowsName);
  return !hostName.empty() && hostName.find('/') == std::string::npos;
}

// The host name of an entry of folder as match says; false when there is none (for
// Exact: when the name cannot be a component at all).
bool ResolveHostName(const FileObject& folder, std::string_view windowsName, NameMatch match, std::string& hostName) {
  if (!HostComponent(windowsName, hostName)) return false;
  if (match == NameMatch::Exact) return true;
  struct stat st;
  // An entry with the translated name wins; ResolveComponent is asked for another host name only
  // when there is none.
  if (::fstatat(folder.fd(), hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return ResolveComponent(folder.host(), windowsName, hostName, nullptr);
}

// Takes over fd even when it fails, so callers must not close it afterwards. The device and inode
// are read from the descriptor itself and therefore belong to the file that was really opened,
// whatever its name points to by now.
HANDLE Wrap(int fd, std::string host, DataAccess access, bool directory) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    FailFromErrno(error);
    return INVALID_HANDLE_VALUE;
  }
  auto object =
      std::make_shared<FileObject>(FileOpening{.fd = fd,
                                               .host = std::move(host),
                                               .access = access,
                                               .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               .device = st.st_dev,
                                               .inode = st.st_ino,
                                               .directory = directory});
  RegisterOpen(object.get());
  SetLastError(ERROR_SUCCESS);
  return AddHandle(std::move(object));
}

// Why an open of a component failed: a link is named as such.
DWORD OpenError(int dirFd, const std::string& name, int error, bool last) {
  // An open that refuses links reports one as ELOOP or, when a folder was asked for, ENOTDIR, so
  // the entry is looked at again rather than judged by the code. The original code arrives as a
  // parameter because this call can change errno.
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return ERROR_STOPPED_ON_SYMLINK;
  }
  // WalkFolder passes last as false even for the final folder, so a missing folder is
  // ERROR_PATH_NOT_FOUND there. OpenFileAt and OpenFolderAt pass true and get
  // ERROR_FILE_NOT_FOUND.
  if (error == ENOENT) return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (error == ENOTDIR) return last ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(error);
}

// O_NOFOLLOW guards only the final component of a path. That is enough here because name must be a
// single component, as HostComponent makes it.
int OpenFolderFd(int dirFd, const std::string& name) {
  return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The host folder of a path's root and its components; false for anything but an
// absolute path on a drive or share of this machine.
bool SplitAbsolute(std::string_view path, std::string& rootHost, std::string& rootText,
                   std::vector<std::string_view>& parts) {
  std::string_view rest;
  // The backslash is required: "C:" and "C:folder" depend on a current folder and end below as
  // ERROR_INVALID_NAME.
  const bool onDrive =
      path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\';
  std::optional<Place> place;
  if (onDrive) place = FindPlace(path);
  if (place) {
    // A place of the drive file is its own root, taken as it is like a drive's folder.
    rootHost = place->hostFolder;
    rootText = place->windows;
    // With the place C:\etc\app, 10 characters long, the rest of C:\etc\app\x starts at 11 and is
    // "x". For the place itself the minimum gives 10 and an empty rest, where 11 would make substr
    // throw.
    rest = path.substr(std::min(path.size(), place->windows.size() + 1));
  } else if (onDrive) {
    const std::optional<Drive> drive = FindDrive(path[0]);
    if (!drive) return FailWith(ERROR_INVALID_DRIVE);
    rootHost = drive->hostFolder;
    // No final backslash, because WalkFolder puts one in front of each part it adds.
    rootText = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + ":";
    rest = path.substr(3);
  } else if (path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '?' && path[2] != '.') {
    const std::size_t serverEnd = path.find('\\', 2);
    if (serverEnd == std::string_view::npos) return FailWith(ERROR_BAD_NETPATH);
    // For \\srv\data\x serverEnd is 5 and shareEnd is 10, which gives the server "srv", the share
    // "data" and the rest "x". Without a backslash after the share, shareEnd is the end of the
    // path and the rest is empty.
    const std::size_t shareEnd = std::min(path.find('\\', serverEnd + 1), path.size());
    const std::optional<Share> share =
        FindShare(path.substr(2, serverEnd - 2), path.substr(serverEnd + 1, shareEnd - serverEnd - 1));
    if (!share) return FailWith(ERROR_BAD_NETPATH);
    rootHost = share->hostFolder;
    rootText = std::string(path.substr(0, shareEnd));
    rest = shareEnd < path.size() ? path.substr(shareEnd + 1) : std::string_view();
  } else {
    return FailWith(ERROR_INVALID_NAME);
  }
  // The parts are views into path, so the caller's text must outlive them.
  parts.clear();
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() > kMaxComponents) return FailWith(ERROR_FILENAME_EXCED_RANGE);
  return true;
}

// Creates a folder entry with exactly this mode.
bool MakeFolder(int dirFd, const std::string& hostFolder, const std::string& name, mode_t mode) {
  const std::string host = JoinHost(hostFolder, name);
  // Faulted has already set the last error when it returns true, so false is returned without
  // setting another.
  if (Faulted("CreateDirectory", host)) return false;
  if (::mkdirat(dirFd, name.c_str(), mode) != 0) return FailFromErrno(errno);
  // The umask narrowed it; the mode is set on what was just made, never through a link.
  const int fd = OpenFolderFd(dirFd, name);
  if (fd >= 0) {
    ::fchmod(fd, mode);
    ::close(fd);
  }
  // The store may still hold records under this path from an earlier entry of the same name; the
  // new folder must not inherit them.
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
  return true;
}

// Walks a path to its folder: the open descriptor, its host path and its spelling.
struct Walk {
  int fd = -1;
  std::string host;
  std::string real;
  std::size_t created = 0;  // levels made, all at the end of the path
  // Lets WalkFolder and its callers return at any step without leaking the descriptor. Whoever
  // wants to keep it has to call Release.
  ~Walk() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    const int out = fd;
    fd = -1;
    return out;
  }
};

// Opens one component at a time, each relative to the folder opened before it, so that renaming a
// folder higher up cannot redirect the rest of the walk. On failure the folders already made stay
// in place. lastMode applies only if the final folder is made here; missing folders above it get
// kFolderMode, and existing ones keep their mode.
bool WalkFolder(std::string_view path, NameMatch match, bool createMissing, mode_t lastMode, Walk& walk) {
  std::string rootHost;
  std::string rootText;
  std::vector<std::string_view> parts;
  if (!SplitAbsolute(path, rootHost, rootText, parts)) return false;
  // The drive's own folder is the machine's configuration and is taken as it is.
  walk.fd = ::open(rootHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (walk.fd < 0) return FailWith(ERROR_PATH_NOT_FOUND);
  walk.host = rootHost;
  walk.real = rootText;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string name;
    if (!HostComponent(parts[i], name)) return FailWith(ERROR_INVALID_NAME);
    struct stat st;
    bool found = ::fstatat(walk.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && match == NameMatch::AsScanned) {
      std::string other;
      if (ResolveComponent(walk.host, parts[i], other, nullptr)) {
        name = other;
        found = true;
      }
    }
    int next = OpenFolderFd(walk.fd, name);
    // A folder is made only if neither the lookup nor, with AsScanned, ResolveComponent found an
    // entry and the open also says ENOENT. An entry known under another host name is thus entered
    // rather than doubled, and one that vanished in between is an error.
    if (next < 0 && errno == ENOENT && !found && createMissing) {
      if (!MakeFolder(walk.fd, walk.host, name, last ? lastMode : kFolderMode)) return false;
      ++walk.created;
      next = OpenFolderFd(walk.fd, name);
    }
    if (next < 0) return FailWith(OpenError(walk.fd, name, errno, false));
    ::close(walk.fd);
    walk.fd = next;
    walk.host = JoinHost(walk.host, name);
    // Built from the host name actually opened, so with AsScanned the result can be spelled
    // differently from the path asked for.
    walk.real += "\\" + WindowsNameOf(name);
  }
  if (parts.empty()) walk.real += "\\";
  return true;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.fileIndex = static_cast<std::uint64_t>(st.st_ino);
  // The size of a folder or link says nothing about content, so it is reported as 0.
  identity.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Nanoseconds in one number: 2 s and 5 ns give 2000000005. The system moves this time on writes
  // and on changes of mode, owner or link count, so SameState notices edits that keep the size.
  identity.changeTime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  identity.links = static_cast<std::uint64_t>(st.st_nlink);
  identity.known = true;
  return identity;
}

bool GetListedFileIdentity(std::string_view path, FileIdentity& identity) {
  struct stat st;
  // A link, a folder or a missing entry gives false and leaves identity as it was.
  if (!ListedEntryStat(path, st) || !S_ISREG(st.st_mode)) return false;
  identity = IdentityOf(st);
  return true;
}

bool SameObject(const FileIdentity& a, const FileIdentity& b) {
  // An identity that is not known matches nothing, not even itself, so two blank ones are never
  // taken for the same file.
  return a.known && b.known && a.volume == b.volume && a.fileIndex == b.fileIndex;
}

bool SameState(const FileIdentity& a, const FileIdentity& b) {
  return SameObject(a, b) && a.size == b.size && a.changeTime == b.changeTime;
}

HANDLE OpenFolderNoFollow(std::string_view path, NameMatch match, bool createMissing, std::string* realPath,
                          std::size_t* createdLevels) {
  // Creating here demands exact names. MakePrivateFolder, which creates with AsScanned, therefore
  // calls WalkFolder directly.
  if (createMissing && match != NameMatch::Exact) return InvalidWith(ERROR_INVALID_PARAMETER);
  DataAccess read;
  read.read = true;
  if (std::string folder, held; !createMissing && HeldFolderOf(path, folder, held)) {
    // The folder of the file this thread holds is not looked up by name: the held file's
    // descriptor stands in for it, so that file alone is reached through it.
    const int fd = HeldCopyOf(held);
    if (fd < 0) return InvalidWith(ErrorFromErrno(errno));
    if (realPath != nullptr) *realPath = std::string(path);
    if (createdLevels != nullptr) *createdLevels = 0;
    // Marked as a folder although fd belongs to the held file, so that FolderOf accepts the
    // handle. Its host path is the folder's, and OpenFileAt joins the name to it to recognise the
    // held file again.
    return Wrap(fd, folder, read, true);
  }
  Walk walk;
  if (!WalkFolder(path, match, createMissing, kFolderMode, walk)) return INVALID_HANDLE_VALUE;
  if (realPath != nullptr) *realPath = walk.real;
  if (createdLevels != nullptr) *createdLevels = walk.created;
  // Release keeps the destructor of walk from closing the descriptor that the handle now owns.
  return Wrap(walk.Release(), walk.host, read, true);
}

BOOL ResolveNameAt(HANDLE folder, std::string_view name, NameMatch match, std::string& realName) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  std::string host;
  if (!ResolveHostName(*object, name, match, host)) return FailWith(ERROR_FILE_NOT_FOUND);
  struct stat st;
  // Needed for Exact, where ResolveHostName has only shown that the name can be a component, not
  // that an entry exists.
  if (::fstatat(object->fd(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(ERROR_FILE_NOT_FOUND);
  realName = WindowsNameOf(host);
  return TRUE;
}

BOOL GetEntryAt(HANDLE folder, std::string_view name, EntryKind& kind, FileIdentity& identity,
                FileOwnership* ownership) {
  // Reset before anything can fail, so the caller never reads values of an earlier call.
  // ownership, in contrast, is left untouched on failure.
  kind = EntryKind::None;
  identity = FileIdentity{};
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  std::string host;
  if (!HostComponent(name, host)) return FailWith(ERROR_INVALID_NAME);
  struct stat st;
  if (::fstatat(object->fd(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailWith(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
  }
  kind = KindOf(st.st_mode);
  identity = IdentityOf(st);
  if (ownership != nullptr) *ownership = OwnershipOf(st);
  return TRUE;
}

BOOL ListFolderAt(HANDLE folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  // Opening "." gives a descriptor with its own read position. A duplicate of the folder's
  // descriptor would share the position, and a second listing would start where the first one
  // ended.
  UniqueFd fd(::openat(object->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FailFromErrno(errno);
  const UniqueDir dir = ListingOf(std::move(fd));
  if (!dir) return FailFromErrno(errno);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    FolderEntry out;
    out.name = WindowsNameOf(name);
    out.kind =
        ::fstatat(object->fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? KindOf(st.st_mode) : EntryKind::None;
    // An entry removed between readdir and fstatat has no kind and is left out. Links are listed
    // as links, since fstatat does not follow them.
    if (out.kind != EntryKind::None) entries.push_back(std::move(out));
  }
  return TRUE;
}

HANDLE OpenFileAt(HANDLE folder, std::string_view name, DWORD access) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return INVALID_HANDLE_VALUE;
  std::string hostName;
  if (!HostComponent(name, hostName)) return InvalidWith(ERROR_INVALID_NAME);
  const std::string host = JoinHost(object->host(), hostName);
  if (Faulted("CreateFile", host)) return INVALID_HANDLE_VALUE;
  const DataAccess data = AccessOf(access);
  // Reading the held file goes through a copy of its descriptor instead of a new open by name. A
  // request to write or remove takes the ordinary way below.
  if (!data.write && !data.remove && HeldDescriptorOf(host) >= 0) {
    const int fd = HeldCopyOf(host);
    if (fd < 0) return InvalidWith(ErrorFromErrno(errno));
    return Wrap(fd, host, data, false);
  }
  if (data.write) {
    const std::shared_ptr<MetadataStore> store = Store();
    if (store && store->IsLocked(host)) return InvalidWith(ERROR_SHARING_VIOLATION);
  }
  // Non-blocking, so that a pipe put in the file's place cannot hold the open.
  const int how = data.write ? (data.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  const int fd = ::openat(object->fd(), hostName.c_str(), how | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return InvalidWith(OpenError(object->fd(), hostName, errno, true));
  struct stat st;
  // Asked of the descriptor, not of the name, so the file checked is the file opened. A folder or
  // pipe that could be opened is closed again and reported as ERROR_ACCESS_DENIED.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return InvalidWith(ERROR_ACCESS_DENIED);
  }
  // Non-blocking mode was wanted for the open alone; the handle goes on with ordinary blocking
  // reads and writes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return Wrap(fd, host, data, false);
}

HANDLE CreateFileAt(HANDLE folder, std::string_view name) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return INVALID_HANDLE_VALUE;
  std::string hostName;
  if (!HostComponent(name, hostName)) return InvalidWith(ERROR_INVALID_NAME);
  const std::string host = JoinHost(object->host(), hostName);
  if (Faulted("CreateFile", host)) return INVALID_HANDLE_VALUE;
  // O_EXCL makes the check for an existing entry and the creation one step. A link under that name
  // counts as existing, even if its target is missing.
  const int fd =
      ::openat(object->fd(), hostName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return InvalidWith(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
  ::fchmod(fd, kNewFileMode);
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
  DataAccess both;
  both.read = true;
  both.write = true;
  return Wrap(fd, host, both, false);
}

HANDLE CreateUnnamedFileAt(HANDLE folder) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return INVALID_HANDLE_VALUE;
  if (Faulted("CreateFile", object->host())) return INVALID_HANDLE_VALUE;
  // Together with O_TMPFILE, O_EXCL means that the file can never be given a name later.
  int fd = ::openat(object->fd(), ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, kNewFileMode);
  // EOPNOTSUPP comes from a file system without this feature, EISDIR from a kernel that does not
  // know the flag.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a name of its own, removed at once.
    for (std::uint32_t attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      // The process id keeps processes apart and the number moves on after EEXIST: .unnamed-812-0,
      // then .unnamed-812-1. Any other error ends the loop, and the last errno is reported below.
      const std::string name = ".unnamed-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      fd = ::openat(object->fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
      if (fd >= 0 && ::unlinkat(object->fd(), name.c_str(), 0) != 0) {
        const int error = errno;
        ::close(fd);
        return InvalidWith(ErrorFromErrno(error));
      }
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return InvalidWith(ErrorFromErrno(errno));
  ::fchmod(fd, kNewFileMode);
  DataAccess both;
  both.read = true;
  both.write = true;
  // Named for the handle's records only: no entry has that name.
  return Wrap(fd, JoinHost(object->host(), "(unnamed)"), both, false);
}

// The caller owns the returned descriptor and must close it. It shares the file position with the
// handle, so reading through one moves the other. Folders are refused.
int DuplicateHostDescriptor(HANDLE file) {
  const std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(file);
  if (!object || object->directory()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const int fd = ::fcntl(object->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) SetLastError(ErrorFromErrno(errno));
  return fd;
}

HANDLE OpenFolderAt(HANDLE folder, std::string_view name) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return INVALID_HANDLE_VALUE;
  std::string hostName;
  if (!HostComponent(name, hostName)) return InvalidWith(ERROR_INVALID_NAME);
  const int fd = OpenFolderFd(object->fd(), hostName);
  // A link gives ERROR_STOPPED_ON_SYMLINK, a plain file ERROR_DIRECTORY.
  if (fd < 0) return InvalidWith(OpenError(object->fd(), hostName, errno, true));
  DataAccess read;
  read.read = true;
  return Wrap(fd, JoinHost(object->host(), hostName), read, true);
}

BOOL CreateFolderAt(HANDLE folder, std::string_view name) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  std::string hostName;
  if (!HostComponent(name, hostName)) return FailWith(ERROR_INVALID_NAME);
  return MakeFolder(object->fd(), object->host(), hostName, kFolderMode) ? TRUE : FALSE;
}

namespace {

// Removes an entry of the expected kind (and object, when given).
BOOL RemoveEntryAt(HANDLE folder, std::string_view name, const FileIdentity* expected, bool isFolder) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  std::string hostName;
  if (!HostComponent(name, hostName)) return FailWith(ERROR_INVALID_NAME);
  const std::string host = JoinHost(object->host(), hostName);
  if (Faulted(isFolder ? "RemoveDirectory" : "DeleteFile", host)) return FALSE;
  struct stat st;
  if (::fstatat(object->fd(), hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailWith(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
  }
  // Only folder or not is compared. A link counts as a file here, even one to a folder, and
  // unlinkat removes the link itself, not its target.
  if (isFolder != S_ISDIR(st.st_mode)) return FailWith(isFolder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
  // An entry that has been replaced since the caller recorded its identity is kept, with
  // ERROR_FILE_INVALID.
  if (expected != nullptr && !SameObject(*expected, IdentityOf(st))) return FailWith(ERROR_FILE_INVALID);
  if (!isFolder) {
    const std::shared_ptr<MetadataStore> store = Store();
    if (store && store->IsLocked(host)) return FailWith(ERROR_SHARING_VIOLATION);
    DataAccess remove;
    remove.remove = true;
    // The removal is put forward as an access that wants to delete and itself shares everything.
    if (ShareConflict(st.st_dev, st.st_ino, remove, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
      return FailWith(ERROR_SHARING_VIOLATION);
    }
  }
  if (::unlinkat(object->fd(), hostName.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) {
    // POSIX lets a system report a folder that is not empty with either code.
    if (errno == ENOTEMPTY || errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
    return FailFromErrno(errno);
  }
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(host);
  return TRUE;
}

}  // namespace

BOOL DeleteFileAt(HANDLE folder, std::string_view name, const FileIdentity* expected) {
  return RemoveEntryAt(folder, name, expected, false);
}

BOOL RemoveFolderAt(HANDLE folder, std::string_view name, const FileIdentity* expected) {
  return RemoveEntryAt(folder, name, expected, true);
}

BOOL MoveFileAt(HANDLE fromFolder, std::string_view from, HANDLE toFolder, std::string_view to, DWORD flags) {
  const std::shared_ptr<FileObject> source = FolderOf(fromFolder);
  const std::shared_ptr<FileObject> target = FolderOf(toFolder);
  if (!source || !target) return FALSE;
  std::string fromName;
  std::string toName;
  if (!HostComponent(from, fromName) || !HostComponent(to, toName)) return FailWith(ERROR_INVALID_NAME);
  const std::string fromHost = JoinHost(source->host(), fromName);
  const std::string toHost = JoinHost(target->host(), toName);
  if (Faulted("MoveFileEx", fromHost)) return FALSE;
  const std::shared_ptr<MetadataStore> store = Store();
  if (store && store->IsLocked(fromHost)) return FailWith(ERROR_SHARING_VIOLATION);
  struct stat st;
  if (::fstatat(target->fd(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // renameat replaces an existing file without asking, so the flag has to be checked beforehand.
    // A folder as the target is refused even with the flag.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (store && store->IsLocked(toHost)) return FailWith(ERROR_SHARING_VIOLATION);
  }
  // Between two file systems this fails with EXDEV, and no copy is tried, whatever the flags say.
  if (::renameat(source->fd(), fromName.c_str(), target->fd(), toName.c_str()) != 0) {
    if (errno == ENOENT) return FailWith(ERROR_FILE_NOT_FOUND);
    return FailFromErrno(errno);
  }
  // The metadata goes along with the file, unlike in ReplaceFileAt, where the target's stays. It
  // is moved only after the rename succeeded, so a failed move leaves the records right.
  if (store) store->Move(fromHost, toHost);
  return TRUE;
}

BOOL ReplaceFileAt(HANDLE folder, std::string_view replacement, std::string_view target, const FileIdentity* expected) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  std::string fromName;
  std::string toName;
  if (!HostComponent(replacement, fromName) || !HostComponent(target, toName)) return FailWith(ERROR_INVALID_NAME);
  const std::string fromHost = JoinHost(object->host(), fromName);
  const std::string toHost = JoinHost(object->host(), toName);
  if (Faulted("MoveFileEx", fromHost)) return FALSE;
  struct stat st;
  // The target must already exist as a regular file; a link is refused, not followed.
  if (::fstatat(object->fd(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailWith(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
  }
  if (!S_ISREG(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  if (expected != nullptr && !SameObject(*expected, IdentityOf(st))) return FailWith(ERROR_FILE_INVALID);
  if (!CheckRemovable(toHost, st)) return FALSE;
  // The name changes over in one step: whoever opens it gets either the old file or the new one,
  // never a gap.
  if (::renameat(object->fd(), fromName.c_str(), object->fd(), toName.c_str()) != 0) return FailFromErrno(errno);
  // The target's metadata stays with its name; the replacement had none of its own.
  if (const std::shared_ptr<MetadataStore> store = Store()) store->Forget(fromHost);
  // Makes the new entry durable. By now the replacement has taken place, so a failure returned
  // from here does not mean that the old target is still there.
  if (::fsync(object->fd()) != 0) return FailFromErrno(errno);
  return TRUE;
}

namespace {

bool StatOf(HANDLE handle, struct stat& st) {
  const std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(handle);
  if (!object) return FailWith(ERROR_INVALID_HANDLE);
  // FailFromErrno sets the last error and yields false, so the whole is true only when fstat
  // succeeded.
  return ::fstat(object->fd(), &st) == 0 || FailFromErrno(errno);
}

}  // namespace

BOOL GetFileIdentity(HANDLE handle, FileIdentity& identity) {
  struct stat st;
  if (!StatOf(handle, st)) return FALSE;
  identity = IdentityOf(st);
  return TRUE;
}

BOOL GetOpenedFileIdentity(HANDLE handle, FileIdentity& identity) {
  const std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(handle);
  if (!object) return FailWith(ERROR_INVALID_HANDLE);
  // Prefers the identity recorded in the object over the present state; without a recorded one,
  // the descriptor is asked now.
  if (!object->openedIdentity().known) return GetFileIdentity(handle, identity);
  identity = object->openedIdentity();
  return TRUE;
}

BOOL GetFileOwnership(HANDLE handle, FileOwnership& ownership) {
  struct stat st;
  if (!StatOf(handle, st)) return FALSE;
  ownership = OwnershipOf(st);
  return TRUE;
}

BOOL SetFileOwnership(HANDLE handle, const FileOwnership& ownership) {
  const std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(handle);
  if (!object) return FailWith(ERROR_INVALID_HANDLE);
  if (!ownership.known) return FailWith(ERROR_INVALID_PARAMETER);
  // The owner comes first because changing it can clear the set-user and set-group bits, which the
  // fchmod after it puts back. If that second step fails, the new owner remains.
  if (::fchown(object->fd(), ownership.owner, ownership.group) != 0) return FailFromErrno(errno);
  if (::fchmod(object->fd(), ownership.mode & 07777) != 0) return FailFromErrno(errno);
  return TRUE;
}

BOOL FlushFolder(HANDLE folder) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  // Not every file system syncs a folder; its entries are then as durable as they get.
  if (::fsync(object->fd()) != 0 && errno != EINVAL && errno != EROFS) return FailFromErrno(errno);
  return TRUE;
}

BOOL GetFreeSpaceAt(HANDLE folder, std::uint64_t& bytes) {
  const std::shared_ptr<FileObject> object = FolderOf(folder);
  if (!object) return FALSE;
  struct statvfs st;
  if (::fstatvfs(object->fd(), &st) != 0) return FailFromErrno(errno);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. Both are widened first so that the product cannot overflow a narrower
  // type.
  bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  return TRUE;
}

BOOL GetPathIdentity(std::string_view path, FileIdentity& objectIdentity, FileIdentity& folderIdentity) {
  objectIdentity = FileIdentity{};
  folderIdentity = FileIdentity{};
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string_view::npos || slash + 1 >= path.size()) return FailWith(ERROR_INVALID_NAME);
  // The parent of C:\a keeps its backslash (slash is 2) because SplitAbsolute refuses a bare "C:".
  // For C:\a\b slash is 4 and the parent is C:\a.
  const std::string_view parent = path.substr(0, slash + (slash == 2 ? 1 : 0));
  HANDLE folder = OpenFolderNoFollow(parent, NameMatch::AsScanned);
  if (folder == INVALID_HANDLE_VALUE) return FALSE;
  std::string name;
  EntryKind kind = EntryKind::None;
  // The folder's identity is read first and stays filled in when the name is not found, so a
  // caller can still tell which folder was searched.
  BOOL ok = GetFileIdentity(folder, folderIdentity) &&
            ResolveNameAt(folder, path.substr(slash + 1), NameMatch::AsScanned, name) &&
            GetEntryAt(folder, name, kind, objectIdentity);
  CloseHandle(folder);
  if (ok && kind == EntryKind::Link) {
    // A link's own identity is not handed out as that of the object; the folder's identity remains
    // set.
    objectIdentity = FileIdentity{};
    return FailWith(ERROR_STOPPED_ON_SYMLINK);
  }
  return ok;
}

BOOL MakePrivateFolder(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 3 && trimmed.back() == '\\') trimmed.remove_suffix(1);
  Walk walk;
  // Missing folders above the last are made with 0755; only the last one is made with 0700.
  if (!WalkFolder(trimmed, NameMatch::AsScanned, true, kPrivateFolderMode, walk)) return FALSE;
  struct stat st;
  if (::fstat(walk.fd, &st) != 0) return FailFromErrno(errno);
  // The folder may have existed before. One of another user is refused, and the user's own is
  // narrowed to 0700, both through the descriptor of the walk, so check and change meet the same
  // folder.
  if (st.st_uid != ::geteuid()) return FailWith(ERROR_ACCESS_DENIED);
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::fchmod(walk.fd, kPrivateFolderMode) != 0) {
    return FailFromErrno(errno);
  }
  return TRUE;
}

BOOL OnlyThisUserWrites(std::string_view path) {
  Walk walk;
  if (!WalkFolder(path, NameMatch::AsScanned, false, kFolderMode, walk)) return FALSE;
  struct stat st;
  if (::fstat(walk.fd, &st) != 0) return FailFromErrno(errno);
  // Judges this folder alone, not those above it. Mode 0755 passes, while 0775 has the group's
  // write bit and fails with ERROR_ACCESS_DENIED.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FailWith(ERROR_ACCESS_DENIED);
  return TRUE;
}

}  // namespace platform
