#include "drivers/qdapifsm/posix/ApFanotifySource.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <future>
#include <vector>

#include "drivers/qdapifsm/posix/ApHostProcess.h"
#include "drivers/qdapifsm/posix/ApMounts.h"
#include "platform/caller_access.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/opened_files.h"
#include "platform/posix/unique_dir.h"

namespace qdapifsm {

namespace {

constexpr std::uint64_t kPermissionMask = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;
// The share of events whose process's user could not be read (it ended meanwhile).
constexpr std::uint32_t kUnknownUser = 0xFFFFFFFF;
// An event whose file the kernel could not open for us comes with the error in its
// descriptor's place (the kernel has refused it already), from Linux 6.13 on.
#ifdef FAN_REPORT_FD_ERROR
constexpr unsigned kReportFdError = FAN_REPORT_FD_ERROR;
#else
constexpr unsigned kReportFdError = 0x00002000;
#endif
constexpr std::uint64_t kNotifyMask = FAN_CREATE | FAN_RENAME | FAN_MODIFY | FAN_ATTRIB | FAN_CLOSE_WRITE | FAN_ONDIR;
// Writes carry the mount they came through: a drive's mount is watched for them alone, so a
// file written through another mount of its file system (another namespace, a bind mount
// beside the drives) is none of the drives' business. Creates, renames and attribute
// changes carry no mount: the kernel gives them for a whole file system only.
constexpr std::uint64_t kNotifyMountMask = FAN_MODIFY | FAN_CLOSE_WRITE;
constexpr std::uint64_t kNotifyFileSystemMask = FAN_CREATE | FAN_RENAME | FAN_ATTRIB | FAN_ONDIR;

// The path the kernel gives for a descriptor; "" when it gives none (a path longer than
// it forms fails with ENAMETOOLONG).
std::string FdPath(int fd) {
  char target[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') return {};
  return std::string(target, static_cast<std::size_t>(length));
}

// The file's attributes and the mount it was opened through, in one call.
bool StatOf(int fd, struct stat& info, std::uint64_t& mountId) {
  struct statx extended {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, &extended) != 0) {
    return false;
  }
  info = {};
  info.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
  info.st_ino = extended.stx_ino;
  info.st_mode = extended.stx_mode;
  info.st_nlink = extended.stx_nlink;
  info.st_uid = extended.stx_uid;
  info.st_gid = extended.stx_gid;
  info.st_size = static_cast<off_t>(extended.stx_size);
  info.st_ctim = {extended.stx_ctime.tv_sec, extended.stx_ctime.tv_nsec};
  info.st_mtim = {extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec};
  mountId = (extended.stx_mask & STATX_MNT_ID) ? extended.stx_mnt_id : 0;
  return true;
}

// The file's handle (a file_handle and its bytes), by which it is found again through a
// mount of its file system; empty when it has none.
std::vector<unsigned char> HandleOf(int fd) {
  struct {
    file_handle head;
    unsigned char bytes[MAX_HANDLE_SZ];
  } handle{};
  handle.head.handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (name_to_handle_at(fd, "", &handle.head, &mountId, AT_EMPTY_PATH) != 0) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&handle);
  return std::vector<unsigned char>(bytes, bytes + sizeof(file_handle) + handle.head.handle_bytes);
}

// A name with a control character would end its line early and forge the next one.
std::string Shown(const std::string& name) { return platform::LogSafe(name); }

std::uint64_t StreamOf(const struct stat& info) {
  return (static_cast<std::uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15ull) ^ info.st_ino ^ 1;
}

ApFileIdentity IdentityOf(const struct stat& info) {
  return ApFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                        static_cast<std::uint64_t>(info.st_size)};
}

// Whether anyone holds the file open for writing; a writable shared mapping keeps its file
// open, so writes through it count too. A read lease is granted only while nobody does,
// and it is handed back at once. Breaking it would be told by a signal: SIGURG, which a
// process ignores unless it catches it. Where no lease can be had the answer is yes, so
// nothing there is taken as unchanging.
bool BeingWritten(int fd) {
  if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return true;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return false;
}

// Only root may open the file for writing: root owns it and neither group nor others have
// a write bit. With an access list the group bits are its mask, which bounds every named
// entry, so the mode tells for the list too.
bool OnlyRootMayWrite(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool IsMountRoot(int fd) {
  struct statx info {};
  return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Whether this process lives in the first pid namespace, whose numbers the kernel's
// process events use (and the only one it sends them to): that namespace has a fixed
// inode. A container's own /proc lists one number for its processes all the same.
bool InFirstPidNamespace() {
  constexpr ino_t kFirstPidNamespace = 0xEFFFFFFC;
  struct stat info {};
  return stat("/proc/self/ns/pid", &info) == 0 && info.st_ino == kFirstPidNamespace;
}

// The mounts of a table at or below folder, a btrfs subvolume taken for its file system's
// whole only where its device is this machine's: a subvolume bound in from a container's
// host (its disk no device node here) is marked by its mount alone, never over the host's
// whole file system.
std::vector<ApMount> MountsBelow(std::istream& table, const std::string& folder) {
  std::vector<ApMount> mounts = ApMountsBelow(table, folder);
  for (ApMount& mount : mounts) {
    struct stat device {};
    if (mount.subvolume && (stat(mount.source.c_str(), &device) != 0 || !S_ISBLK(device.st_mode))) {
      mount.whole = false;
    }
  }
  return mounts;
}

// A file system whose server may not answer: a user-space one, or a network share.
bool MayWaitOnAUser(const std::string& type) {
  static const std::set<std::string> kNetwork = {"nfs", "nfs4", "cifs", "smb3", "9p", "afs", "ceph", "glusterfs"};
  return type.rfind("fuse", 0) == 0 || kNetwork.count(type) != 0;
}

// The mount namespace of a process (a number under /proc, or "self") by its inode; 0 when
// it cannot be told.
std::uint64_t MountNamespaceOf(const std::string& process) {
  struct stat info {};
  return stat(("/proc/" + process + "/ns/mnt").c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Whether a process's mount namespace is a user's own: made in a user namespace that a user
// other than root created (unshare -Urm). Another container's, or a service's sandbox, is
// not: its file systems are its own business, as its opens are.
// space: a descriptor of the mount namespace; nothing when it cannot be told.
std::optional<bool> UsersOwnNamespace(int space) {
  const platform::UniqueFd owner(space >= 0 ? ioctl(space, NS_GET_USERNS) : -1);
  uid_t uid = 0;
  if (!owner || ioctl(owner.get(), NS_GET_OWNER_UID, &uid) != 0) return std::nullopt;
  return uid != 0;
}

bool InUsersOwnNamespace(pid_t pid) {
  const platform::UniqueFd space(open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
  return UsersOwnNamespace(space.get()).value_or(false);
}

// A process's mount table as its namespace shows it; "" when it cannot be read.
std::string MountTableOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/mountinfo");
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

ApFanotifySource::ApFanotifySource(ApDriver& driver)
    : driver_(driver),
      deadlines_(
          driver.Clock(), [this](int fd, bool allow) { Respond(fd, allow); },
          [this](const ApPermissionDeadlines::Flight& flight) {
            TellRefused(flight, ("it was not judged within " + std::to_string(kApTimeoutMs) + " ms").c_str());
          }),
      shares_(driver.Clock(), kLiveReaders, kMostReaders, kMaxWaitingEvents,
              [this](const ApWaitingEvent& event) { return deadlines_.Answered(event.flight); }) {
  driver_.SetProbe(this);
}

ApFanotifySource::~ApFanotifySource() {
  Stop();
  driver_.SetProbe(nullptr);
}

bool ApFanotifySource::Start() {
  marksLost_ = false;
  notifyFd_.reset(fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME |
                                    FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS,
                                O_RDONLY | O_LARGEFILE | O_CLOEXEC));
  if (!notifyFd_) return false;
  // The event's file is opened without waiting: an open that would wait (a lease that a
  // user holds must first be broken, up to the kernel's lease-break time) fails instead,
  // and the kernel refuses that event, so no user can hold a reader, nor through it every
  // other opener on the machine.
  // Where the kernel can say so, such an event still comes, with the error in place of its
  // descriptor, so that the refusal is told with the opener's process.
  constexpr unsigned kPermissionGroup =
      FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS;
  constexpr unsigned kEventFileFlags = O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK;
  permFd_.reset(fanotify_init(kPermissionGroup | kReportFdError, kEventFileFlags));
  if (!permFd_ && errno == EINVAL) permFd_.reset(fanotify_init(kPermissionGroup, kEventFileFlags));
  // When this process dies the kernel releases its descriptors from the highest number
  // down. An opener waiting for a verdict pins the notification group's marks too, and
  // releasing that group waits for every such opener: released first, it would wait for
  // a verdict that only the release of the permission group gives, and every open of the
  // watched files would hang for good. So the permission group holds the higher number.
  if (permFd_ && permFd_.get() < notifyFd_.get()) {
    permFd_ = platform::UniqueFd(fcntl(permFd_.get(), F_DUPFD_CLOEXEC, notifyFd_.get() + 1));
  }
  mountsFd_.reset(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  int pipeFds[2] = {-1, -1};
  const bool piped = pipe2(pipeFds, O_CLOEXEC) == 0;
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);
  // A count of events queued: each wakes one reader waiting on the kernel.
  work_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
  if (!permFd_ || !piped || !work_) {
    const int error = errno;
    Stop();
    errno = error;
    return false;
  }
  for (ApInstance* instance : driver_.Instances()) {
    if (instance->volume.hostFolder.empty()) continue;
    // The drive's own folder, never a link to somewhere else.
    platform::UniqueFd folder(open(instance->volume.hostFolder.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    const bool mount = IsMountRoot(folder.get());
    watched_.push_back(Watched{instance->volume.hostFolder, instance, mount, std::move(folder)});
  }
  // Each reader polls the group through a poller of its own, exclusively: an event wakes
  // one waiting reader, the first in a fixed order, so the reader that answered the last
  // event, still warm, takes the next, and no reader is woken for an event another took.
  // An event the intake queued wakes one the same way.
  for (platform::UniqueFd& poller : pollers_) {
    poller.reset(epoll_create1(EPOLL_CLOEXEC));
    epoll_event perm{};
    perm.events = EPOLLIN | EPOLLEXCLUSIVE;
    perm.data.fd = permFd_.get();
    epoll_event queued{};
    queued.events = EPOLLIN | EPOLLEXCLUSIVE;
    queued.data.fd = work_.get();
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeRead_.get();
    if (!poller || epoll_ctl(poller.get(), EPOLL_CTL_ADD, permFd_.get(), &perm) != 0 ||
        epoll_ctl(poller.get(), EPOLL_CTL_ADD, work_.get(), &queued) != 0 ||
        epoll_ctl(poller.get(), EPOLL_CTL_ADD, wakeRead_.get(), &wake) != 0) {
      const int error = errno;
      Stop();
      errno = error;
      return false;
    }
  }
  driver_.Cache().SetRemovalObserver([this](const ApVerdictEntry& entry) { DropIgnore(entry); });
  driver_.Cache().SetFlushObserver([this] { DropAllIgnores(); });
  driver_.SetFileMonitorObserver([this](bool on) { SetMarks(on); });
  SetMarks((driver_.Flags() & AP_FLAG_FILE_MONITOR) != 0);
  eventsNameOurs_ = InFirstPidNamespace();
  ownNamespace_ = MountNamespaceOf("self");
  deadlines_.Start();
  shares_.Start();
  notifier_ = std::thread(&ApFanotifySource::NotifyLoop, this);
  {
    std::lock_guard lock(startsMutex_);
    startsStop_ = false;
  }
  starts_ = std::thread(&ApFanotifySource::StartsLoop, this);
  for (int i = 0; i < kLiveReaders; ++i) readers_.emplace_back(&ApFanotifySource::ReadLoop, this, i);
  intake_ = std::thread(&ApFanotifySource::IntakeLoop, this);
  pool_ = std::thread(&ApFanotifySource::PoolLoop, this);
  return true;
}

void ApFanotifySource::Stop() {
  driver_.SetFileMonitorObserver(nullptr);
  driver_.Cache().SetRemovalObserver(nullptr);
  driver_.Cache().SetFlushObserver(nullptr);
  if (wakeWrite_) {
    const char byte = 0;
    (void)!write(wakeWrite_.get(), &byte, 1);
  }
  shares_.Stop();
  if (intake_.joinable()) intake_.join();
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
  if (pool_.joinable()) pool_.join();  // with the stand-ins it started
  // Events still waiting are answered as the unread ones below: opens go on, as closing the
  // group would let them; program starts are refused.
  for (const ApWaitingEvent& event : shares_.TakeAll())
    deadlines_.Answer(event.flight, (event.mask & FAN_OPEN_EXEC_PERM) == 0);
  // The notifier and the starts thread may be opening a watched file of their own, whose
  // question no reader reads any more: what is asked until they end is answered here, as
  // closing the group would answer it (program starts of others are refused).
  std::atomic<bool> ended{false};
  std::thread answering;
  if (permFd_) {
    answering = std::thread([this, &ended] {
      while (!ended.load()) {
        pollfd fd{permFd_.get(), POLLIN, 0};
        if (poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN) != 0) AnswerUnread();
      }
    });
  }
  if (notifier_.joinable()) notifier_.join();
  {
    std::lock_guard lock(startsMutex_);
    startsStop_ = true;
  }
  startsChanged_.notify_all();
  if (starts_.joinable()) starts_.join();
  ended = true;
  if (answering.joinable()) answering.join();
  deadlines_.Stop();
  // Closing the group lets through whatever still waits.
  watched_.clear();
  for (platform::UniqueFd& poller : pollers_) poller.reset();
  for (platform::UniqueFd* fd : {&permFd_, &notifyFd_, &wakeRead_, &wakeWrite_, &work_, &mountsFd_}) fd->reset();
}

NTSTATUS ApFanotifySource::Probe(const ApCallbackData& data, ApProbe& probe) {
  if (data.createdAfterTheFact) return STATUS_OBJECT_NAME_NOT_FOUND;
  probe.exists = true;
  probe.directory = false;
  probe.stream = data.stream;
  probe.identity = data.identity;
  probe.beingWritten = data.openForWriting;
  return STATUS_SUCCESS;
}

// Marks.

void ApFanotifySource::MarkFolder(int dirFd, const char* name) {
  const unsigned flags = FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW;
  if (fanotify_mark(permFd_.get(), flags, kPermissionMask | FAN_EVENT_ON_CHILD, dirFd, name) == 0) ++inodeMarks_;
  fanotify_mark(notifyFd_.get(), flags, kNotifyMask | FAN_EVENT_ON_CHILD, dirFd, name);
}

void ApFanotifySource::MarkTree(const Watched& watched) {
  AddFileSystem(watched.folder.get(), watched, "", false);
  std::vector<platform::UniqueFd> pending;
  pending.emplace_back(fcntl(watched.folder.get(), F_DUPFD_CLOEXEC, 0));
  std::size_t marked = 0;
  while (!pending.empty()) {
    platform::UniqueFd fd = std::move(pending.back());
    pending.pop_back();
    if (!fd) continue;
    if (marked++ >= kMaxWatchedFolders) {
      std::fprintf(stderr, "qdapifsm: %s has more than %zu folders; the rest is not watched\n",
                   Shown(watched.hostFolder).c_str(), kMaxWatchedFolders);
      break;
    }
    MarkFolder(fd.get(), nullptr);
    const platform::UniqueDir dir = platform::ListingOf(std::move(fd));
    if (!dir) continue;
    while (const dirent* entry = readdir(dir.get())) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      platform::UniqueFd child(openat(dirfd(dir.get()), entry->d_name,
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) pending.push_back(std::move(child));
    }
  }
}

bool ApFanotifySource::MarkMount(int fd, bool whole) {
  // A whole file system is marked as one, so its files are seen through every mount of
  // it: a bind mount, another namespace's copy of the mount. A folder bound from elsewhere
  // is marked as that mount alone: the rest of its file system is another's.
  const unsigned kind = whole ? FAN_MARK_FILESYSTEM : FAN_MARK_MOUNT;
  if (fanotify_mark(permFd_.get(), FAN_MARK_ADD | kind, kPermissionMask, fd, nullptr) != 0) return false;
  // Without these the mount's files are still judged at every open, only never kept clean
  // after a write.
  fanotify_mark(notifyFd_.get(), FAN_MARK_ADD | kind, kNotifyMountMask, fd, nullptr);
  fanotify_mark(notifyFd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kNotifyFileSystemMask, fd, nullptr);
  return true;
}

void ApFanotifySource::AddFileSystem(int fd, const Watched& watched, std::string below, bool whole) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return;
  const auto device = static_cast<std::uint64_t>(info.st_dev);
  std::lock_guard lock(namesMutex_);
  for (FileSystem& known : fileSystems_) {
    if (known.device != device) continue;
    known.whole = known.whole || whole;
    return;
  }
  fileSystems_.push_back(FileSystem{device, &watched, std::move(below), whole});
}

void ApFanotifySource::ReadOwnMounts() {
  std::vector<std::uint64_t> ids;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::uint64_t id = 0;
    if (std::sscanf(line.c_str(), "%" SCNu64, &id) == 1) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  std::lock_guard lock(namesMutex_);
  ownMounts_ = std::move(ids);
}

void ApFanotifySource::MarkMounts(const Watched& watched, Unwatched& unwatched) {
  std::ifstream table("/proc/self/mountinfo");
  const std::vector<ApMount> mounts = MountsBelow(table, watched.hostFolder);
  // The drive's own mount: the last one at its folder is the one seen there.
  bool whole = false;
  for (const ApMount& mount : mounts)
    if (mount.below.empty()) whole = mount.whole;
  if (MarkMount(watched.folder.get(), whole)) {
    AddFileSystem(watched.folder.get(), watched, "", whole);
  } else {
    unwatched[watched.hostFolder] = std::strerror(errno);
  }
  for (const ApMount& mount : mounts) {
    if (mount.below.empty() || !mount.whole) continue;
    std::string host = watched.hostFolder;
    if (host.back() != '/') host += '/';
    host += mount.below;
    // Who may write it is looked up only where it decides, and never by asking a
    // user-space file system's server, which may not answer.
    ApMountOwner owner = ApMountOwner::kRoot;
    const bool local = ApHoldsFiles(mount.type);
    platform::UniqueFd fd;
    if (local) {
      // Reached from the drive's folder without a link, so a link cannot lead the mark
      // away; opened for reading, as a mark takes no descriptor opened only for its path.
      open_how how{};
      how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      fd.reset(static_cast<int>(syscall(SYS_openat2, watched.folder.get(), mount.below.c_str(), &how, sizeof how)));
      if (!fd) continue;  // gone meanwhile, or behind a link
      struct stat root {};
      if (ApUserRuntimeFolder(mount) ||
          (fstat(fd.get(), &root) == 0 && (root.st_uid != 0 || (root.st_mode & (S_IWGRP | S_IWOTH)) != 0))) {
        owner = ApMountOwner::kUser;
      }
    } else if (ApInSystemFolder(mount)) {
      owner = ApOwnerFromOptions(mount);
    }
    if (ApUnwatchedBelow(mount, owner)) {
      unwatched[host] = "its file system (" + mount.type + ") is not watched";
      continue;
    }
    if (!ApWatchedBelow(mount, owner)) continue;
    if (MarkMount(fd.get(), true)) {
      AddFileSystem(fd.get(), watched, mount.below, true);
    } else {
      unwatched[host] = std::strerror(errno);
    }
  }
}

void ApFanotifySource::SetUnwatched(Unwatched unwatched) {
  for (const auto& [path, why] : unwatched) {
    if (unwatched_.count(path) == 0) {
      std::fprintf(stderr, "qdapifsm: %s cannot be watched: %s; protection is partial\n", Shown(path).c_str(),
                   why.c_str());
    }
  }
  unwatched_ = std::move(unwatched);
  partial_ = !unwatched_.empty() || !othersUnwatched_.empty();
}

void ApFanotifySource::MountsChanged() {
  std::lock_guard lock(marksMutex_);
  if (!marked_.load()) return;
  // A mark added again stays one mark; those of mounts gone went with them.
  ReadOwnMounts();
  {
    std::lock_guard names(namesMutex_);
    fileSystems_.clear();
  }
  Unwatched unwatched;
  for (const Watched& watched : watched_) {
    if (watched.mount) {
      MarkMounts(watched, unwatched);
    } else {
      AddFileSystem(watched.folder.get(), watched, "", false);
    }
  }
  SetUnwatched(std::move(unwatched));
}

void ApFanotifySource::SetMarks(bool on) {
  std::lock_guard lock(marksMutex_);
  if (on == marked_.load()) return;
  // No reader would answer what the marks ask.
  if (on && marksLost_.load()) return;
  if (on) {
    ReadOwnMounts();
    Unwatched unwatched;
    for (const Watched& watched : watched_) {
      if (watched.mount) {
        MarkMounts(watched, unwatched);
      } else {
        MarkTree(watched);
      }
    }
    SetUnwatched(std::move(unwatched));
  } else {
    unwatched_.clear();
    othersUnwatched_.clear();
    otherTables_.clear();
    partial_ = false;
    {
      std::lock_guard names(namesMutex_);
      fileSystems_.clear();
    }
    for (int fd : {permFd_.get(), notifyFd_.get()}) {
      for (unsigned kind : {0u, static_cast<unsigned>(FAN_MARK_MOUNT), static_cast<unsigned>(FAN_MARK_FILESYSTEM)}) {
        fanotify_mark(fd, FAN_MARK_FLUSH | kind, 0, AT_FDCWD, nullptr);
      }
    }
    std::lock_guard ignores(ignoresMutex_);
    ignores_.clear();
    ignoreAges_.clear();
    inodeMarks_ = 0;
  }
  marked_ = on;
}

// Verdicts that hold, and ignore marks of clean files.

ApFanotifySource::Generation& ApFanotifySource::GenerationOf(const struct stat& info) {
  const std::uint64_t key = static_cast<std::uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15ull ^ info.st_ino;
  return generations_[(key ^ (key >> 29)) % generations_.size()];
}

void ApFanotifySource::RememberOpener(const struct stat& info, pid_t pid, std::optional<std::uint32_t> user) {
  if (!user) return;
  const std::uint64_t key = static_cast<std::uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15ull ^ info.st_ino;
  std::lock_guard lock(openersMutex_);
  openers_[(key ^ (key >> 29)) % openers_.size()] =
      Opener{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), pid, *user};
}

std::uint32_t ApFanotifySource::WriterOf(const struct stat& info, pid_t pid) {
  const std::uint64_t key = static_cast<std::uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15ull ^ info.st_ino;
  std::lock_guard lock(openersMutex_);
  const Opener& opener = openers_[(key ^ (key >> 29)) % openers_.size()];
  if (pid > 0 && opener.pid == pid && opener.device == static_cast<std::uint64_t>(info.st_dev) &&
      opener.inode == static_cast<std::uint64_t>(info.st_ino)) {
    return opener.user;
  }
  return static_cast<std::uint32_t>(info.st_uid);
}

void ApFanotifySource::FileChanged(const ApCallbackData& data, const struct stat* info) {
  if (info != nullptr) {
    ++GenerationOf(*info);
    // The kernel drops the mark at a write, but not at a change of owner or mode, nor at a
    // close after writing through a mapping: forgetting it here without removing it would
    // leave the file unwatched.
    DropIgnoreOf(static_cast<std::uint64_t>(info->st_dev), static_cast<std::uint64_t>(info->st_ino));
  }
  // The entry's removal drops the mark of the file it was kept for, if another.
  if (data.instance != nullptr && !data.name.empty()) driver_.Cache().Remove(data.name, data.instance->Id());
}

void ApFanotifySource::RememberIgnore(int fd, const struct stat& info, const ApCallbackData& data,
                                      std::uint32_t generation) {
  // Another writer's open would be hidden by the mark: only files that none but root may
  // write get one.
  if (!OnlyRootMayWrite(info)) return;
  // Without a handle the mark could not be found again to drop it: then none is set.
  std::vector<unsigned char> saved = HandleOf(fd);
  if (saved.empty()) return;
  const auto key = std::make_pair(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
  std::vector<unsigned char> oldest;
  {
    std::lock_guard lock(ignoresMutex_);
    if (!marked_.load()) return;
    if (fanotify_mark(permFd_.get(), FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, fd, nullptr) != 0) return;
    const auto known = ignores_.find(key);
    if (known != ignores_.end()) {
      known->second.handle = std::move(saved);
    } else {
      ignoreAges_.push_back(key);
      ignores_.emplace(key, Ignore{std::move(saved), std::prev(ignoreAges_.end())});
      if (ignores_.size() > kMaxIgnoreMarks) oldest = TakeIgnore(ignores_.find(ignoreAges_.front()));
    }
  }
  if (!oldest.empty()) RemoveIgnoreMark(std::move(oldest));
  // A writer that opened before the mark was set was seen doing so: then the verdict and
  // the mark go again.
  if (GenerationOf(info).load() != generation ||
      !driver_.Cache().Contains(data.name, data.instance->Id(), data.identity)) {
    if (ForgetIgnore(key.first, key.second)) {
      fanotify_mark(permFd_.get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, fd, nullptr);
    }
  }
}

bool ApFanotifySource::ForgetIgnore(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(ignoresMutex_);
  const auto it = ignores_.find({device, inode});
  if (it == ignores_.end()) return false;
  TakeIgnore(it);
  return true;
}

std::vector<unsigned char> ApFanotifySource::TakeIgnore(std::map<FileKey, Ignore>::iterator it) {
  std::vector<unsigned char> handle = std::move(it->second.handle);
  ignoreAges_.erase(it->second.age);
  ignores_.erase(it);
  return handle;
}

void ApFanotifySource::DropAllIgnores() {
  std::map<FileKey, Ignore> all;
  {
    std::lock_guard lock(ignoresMutex_);
    all.swap(ignores_);
    ignoreAges_.clear();
  }
  for (auto& [key, ignore] : all) RemoveIgnoreMark(std::move(ignore.handle));
}

void ApFanotifySource::DropIgnore(const ApVerdictEntry& entry) {
  if (entry.identity) DropIgnoreOf(entry.identity->device, entry.identity->inode);
}

void ApFanotifySource::DropIgnoreOf(std::uint64_t device, std::uint64_t inode) {
  std::vector<unsigned char> saved;
  {
    std::lock_guard lock(ignoresMutex_);
    const auto it = ignores_.find({device, inode});
    if (it == ignores_.end()) return;
    saved = TakeIgnore(it);
  }
  RemoveIgnoreMark(std::move(saved));
}

void ApFanotifySource::RemoveIgnoreMark(std::vector<unsigned char> handle) {
  for (const Watched& watched : watched_) {
    const platform::UniqueFd fd(open_by_handle_at(watched.folder.get(), reinterpret_cast<file_handle*>(handle.data()),
                                                  O_PATH | O_CLOEXEC));
    if (!fd) continue;
    // The mark goes with the path through the handle, never with a name looked up again.
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    fanotify_mark(permFd_.get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, AT_FDCWD, path.c_str());
    return;
  }
}

// Permission events.

void ApFanotifySource::Respond(int fd, bool allow) {
  const fanotify_response response{fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
  if (write(permFd_.get(), &response, sizeof response) == static_cast<ssize_t>(sizeof response)) return;
  // The opener waits on: counted, and told the first time and at every thousandth.
  const int error = errno;
  const std::uint64_t failed = ++failedReplies_;
  if (failed == 1 || failed % 1000 == 0) {
    std::fprintf(stderr, "qdapifsm: a verdict could not be given (%llu so far): %s\n",
                 static_cast<unsigned long long>(failed), std::strerror(error));
  }
}

void ApFanotifySource::RefusedUnread(pid_t pid, int error) {
  const std::uint64_t refused = ++unreadable_;
  // One line a second at most: a user could otherwise fill the journal with them.
  const std::int64_t now = driver_.Clock().NowMs();
  std::int64_t last = lastUnreadableLine_.load();
  if (now - last < 1000 || !lastUnreadableLine_.compare_exchange_strong(last, now)) return;
  const std::string who = pid > 0 ? "process " + std::to_string(pid) : std::string("a process");
  std::fprintf(stderr,
               "qdapifsm: an open or program start by %s was refused: its file could not be opened for judging "
               "without waiting (%s; %llu so far)\n",
               who.c_str(), std::strerror(error), static_cast<unsigned long long>(refused));
}

void ApFanotifySource::PollerFailed(const char* which, int error) {
  // Every reader may fail alike: one line tells it.
  if (marksLost_.exchange(true)) return;
  std::fprintf(stderr,
               "qdapifsm: the %s's poll failed for good (%s): files are no longer watched and protection is off\n",
               which, std::strerror(error));
  // Nothing would read the openers' questions any more: without marks none are asked.
  SetMarks(false);
}

void ApFanotifySource::TellRefused(const ApPermissionDeadlines::Flight& flight, const char* why) {
  const std::uint32_t user = flight.user.value_or(kUnknownUser);
  std::uint64_t count = 0;
  {
    // One line a second for each user at most: a user could otherwise fill the journal.
    const std::int64_t now = driver_.Clock().NowMs();
    std::lock_guard lock(refusalsMutex_);
    auto& [last, refused] = refusals_.try_emplace(user, now - 1000, 0).first->second;
    count = ++refused;
    if (now - last < 1000) return;
    last = now;
  }
  const std::string name = flight.name.empty() ? std::string("a file") : Shown(flight.name);
  const std::string whose = flight.user ? " of user " + std::to_string(*flight.user) : std::string();
  std::fprintf(stderr, "qdapifsm: %s%s: %s was refused: %s (%llu of the user's so far)\n", name.c_str(), whose.c_str(),
               flight.start ? "a program start" : "an open", why, static_cast<unsigned long long>(count));
}

void ApFanotifySource::ReadLoop(int reader) {
  // Each reader decides one event at a time itself, the client's scan included when the
  // client decides in the caller's thread. What it reads goes to the queues first: the
  // next it decides is the oldest of the user with the fewest being judged, and no user's
  // events take more than their share of the readers, so a user whose events are slow to
  // judge holds up none of another's; a reader slow on one event past a step has a stand-in
  // started in its place (PoolLoop). An event wakes one waiting reader (each polls
  // exclusively), so an event raised while a reader makes its descriptor (a stacked file
  // system opens the file beneath it, and the mark on that file system sees it) wakes
  // another that waits.
  const int poller = pollers_.at(static_cast<std::size_t>(reader)).get();
  for (;;) {
    while (std::optional<ApWaitingEvent> next = shares_.Take(reader)) {
      HandlePermission(std::move(*next));
      shares_.Done(reader);
    }
    epoll_event ready[3]{};
    shares_.Polling(true);
    const int count = epoll_wait(poller, ready, 3, -1);
    shares_.Polling(false);
    if (count < 0 && errno != EINTR) return PollerFailed("permission reader", errno);
    if (count <= 0) continue;
    bool fromKernel = false;
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.fd == wakeRead_.get()) return;
      if (ready[i].data.fd == permFd_.get()) fromKernel = true;
      // One queued event's turn; a reader woken for one another took finds none.
      std::uint64_t one = 0;
      if (ready[i].data.fd == work_.get()) (void)!read(work_.get(), &one, sizeof one);
    }
    // A reader woken for an event another took reads nothing.
    if (fromKernel) ReadEvent();
  }
}

void ApFanotifySource::PoolLoop() {
  // Each place's stand-in: one that ended is joined when its place is given again, the
  // rest at Stop.
  std::array<std::thread, kMostReaders - kLiveReaders> standIns;
  std::uint64_t failed = 0;
  while (shares_.WaitUntilStandInNeeded()) {
    // Only this thread takes places: a need gone meanwhile gives none.
    const std::optional<int> place = shares_.StandIn();
    if (!place) continue;
    std::thread& standIn = standIns.at(static_cast<std::size_t>(*place - kLiveReaders));
    if (standIn.joinable()) standIn.join();
    try {
      standIn = std::thread(&ApFanotifySource::StandInLoop, this, *place);
    } catch (const std::system_error& error) {
      // What waits is judged by the readers there are, or refused at its deadline.
      shares_.StandInFailed(*place);
      if (++failed == 1 || failed % 1000 == 0) {
        std::fprintf(stderr, "qdapifsm: a stand-in reader could not be started (%llu so far): %s\n",
                     static_cast<unsigned long long>(failed), error.what());
      }
    }
  }
  for (std::thread& standIn : standIns)
    if (standIn.joinable()) standIn.join();
}

void ApFanotifySource::StandInLoop(int reader) {
  // Takes from the queues as the pool's readers do; never waits on the kernel, which the
  // pool's readers and the intake read.
  do {
    while (std::optional<ApWaitingEvent> next = shares_.Take(reader)) {
      HandlePermission(std::move(*next));
      shares_.Done(reader);
    }
  } while (shares_.StandInWaits(reader));
}

void ApFanotifySource::IntakeLoop() {
  // Reads nothing while a reader waits on the kernel: the next event is that reader's. While
  // every reader is deciding, what comes is read here and queued, so it waits in its user's
  // queue, never unread behind another user's events. The readers' poller is left alone, so a
  // reader free again needs no waking; one that waits again while this one polls may lose an
  // event to it, and is woken for it.
  while (shares_.WaitUntilNonePolling()) {
    pollfd fds[2] = {{permFd_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    // Looked at again now and then: while a reader waits on the kernel again, it reads.
    const int ready = poll(fds, 2, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return PollerFailed("spare reader", errno);
    }
    if (fds[1].revents) return;
    if ((fds[0].revents & POLLIN) == 0 || !ReadEvent()) continue;
    const std::uint64_t one = 1;
    (void)!write(work_.get(), &one, sizeof one);
  }
}

bool ApFanotifySource::ReadEvent() {
  alignas(fanotify_event_metadata) char buffer[sizeof(fanotify_event_metadata)];
  const ssize_t got = read(permFd_.get(), buffer, sizeof buffer);
  // The kernel could not open an event's file for us and refused that open or program
  // start itself; without the error in the event, only a read that failed tells.
  if (got < 0 && errno != EINTR && errno != EAGAIN) RefusedUnread(0, errno);
  if (got <= 0) return false;
  bool queued = false;
  ssize_t length = got;
  for (auto* metadata = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(metadata, length);
       metadata = FAN_EVENT_NEXT(metadata, length)) {
    if (metadata->vers == FANOTIFY_METADATA_VERSION && Admit(*metadata)) queued = true;
  }
  return queued;
}

bool ApFanotifySource::Admit(const fanotify_event_metadata& metadata) {
  if (metadata.fd < 0) {
    if ((metadata.mask & kPermissionMask) != 0 && metadata.fd != FAN_NOFD) RefusedUnread(metadata.pid, -metadata.fd);
    return false;
  }
  platform::UniqueFd event(metadata.fd);
  // Trusted requesters are let through at once, so a client that scans a file it is
  // asked about never waits behind the very question. So is a process this namespace
  // cannot see (pid 0): the host of this machine's container, opening its files through
  // its own mount of them.
  if ((metadata.mask & kPermissionMask) == 0 || metadata.pid == getpid() || metadata.pid == 0 ||
      driver_.IsTrustedProcess(static_cast<std::uint64_t>(metadata.pid))) {
    if (metadata.mask & kPermissionMask) Respond(event.get(), true);
    return false;
  }
  // Whose it is, read while the opener waits for its verdict: the share it waits in, and
  // the user a finding, or a write it goes on to make, names after it has ended.
  const std::optional<std::uint32_t> user = platform::ProcessOwner(metadata.pid);
  const bool exec = (metadata.mask & FAN_OPEN_EXEC_PERM) != 0;
  const int fd = event.get();
  ApWaitingEvent waiting{user.value_or(kUnknownUser), metadata.pid, metadata.mask,
                         std::make_shared<platform::UniqueFd>(std::move(event)),
                         deadlines_.Add(fd, kApTimeoutMs, exec, user)};
  // Named for a refusal before a reader names it as judged.
  deadlines_.Name(waiting.flight, FdPath(fd));
  const std::optional<ApWaitingEvent> givesWay = shares_.Put(std::move(waiting));
  if (givesWay && deadlines_.Answer(givesWay->flight, false)) {
    TellRefused(*givesWay->flight, "too many of the user's opens wait for judging");
  }
  return !givesWay || givesWay->flight->fd != fd;
}

void ApFanotifySource::AnswerUnread() {
  alignas(fanotify_event_metadata) char buffer[sizeof(fanotify_event_metadata)];
  const ssize_t got = read(permFd_.get(), buffer, sizeof buffer);
  if (got <= 0) return;
  ssize_t length = got;
  for (auto* metadata = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(metadata, length);
       metadata = FAN_EVENT_NEXT(metadata, length)) {
    if (metadata->vers != FANOTIFY_METADATA_VERSION || metadata->fd < 0) continue;
    // Answered before its descriptor closes, so the answer is this event's and no later
    // one's that the number is given to. Nothing is scanned, so nothing is cached.
    const platform::UniqueFd event(metadata->fd);
    if ((metadata->mask & kPermissionMask) == 0) continue;
    const bool trusted = metadata->pid == getpid() || metadata->pid == 0 ||
                         driver_.IsTrustedProcess(static_cast<std::uint64_t>(metadata->pid));
    // No program starts unjudged.
    Respond(event.get(), trusted || (metadata->mask & FAN_OPEN_EXEC_PERM) == 0);
  }
}

bool ApFanotifySource::Describe(const std::string& hostPath, pid_t pid, ApCallbackData& data) {
  std::string windows;
  if (hostPath.empty() || !platform::FromHostPath(hostPath, windows) || windows.size() < 3) return false;
  ApInstance* instance = driver_.InstanceOfLetter(windows[0]);
  if (instance == nullptr) return false;
  data.processId = static_cast<std::uint64_t>(pid);
  data.instance = instance;
  data.name = instance->volume.device + windows.substr(2);
  return true;
}

void ApFanotifySource::EnsureProcess(pid_t pid) {
  ApProcessTable& table = driver_.ProcessTable();
  // The process and its parent, as the connector may not have told of them yet.
  for (int level = 0; level < 2 && pid > 0; ++level) {
    if (const std::optional<ApProcessEntry> known = table.Find(static_cast<std::uint64_t>(pid))) {
      pid = static_cast<pid_t>(known->parentId);
      continue;
    }
    const std::optional<std::uint64_t> parent = ApHostParentOf(pid);
    if (parent && table.AddIfAbsent(static_cast<std::uint64_t>(pid), *parent, true)) {
      table.SetImageName(static_cast<std::uint64_t>(pid), ApHostImageOf(pid));
    }
    pid = parent ? static_cast<pid_t>(*parent) : 0;
  }
}

void ApFanotifySource::ForgetExec(std::uint64_t processId) {
  std::lock_guard lock(execMutex_);
  execs_.erase(processId);
}

void ApFanotifySource::UndoExec(pid_t pid, const std::optional<ApProcessEntry>& previous) {
  // The exec fails and the process goes on with the image it had.
  ForgetExec(static_cast<std::uint64_t>(pid));
  if (previous) {
    ApProcessTable& table = driver_.ProcessTable();
    table.Add(previous->processId, previous->parentId, true);
    table.SetImageName(previous->processId, ApDeviceFormOf(previous->image));
  }
}

void ApFanotifySource::ReportExec(pid_t pid, const std::string& imageDeviceName, bool& denied) {
  denied = false;
  // One exec opens the program, then its interpreters: only the first is the start. The
  // image the process had then tells the events of one exec from those of the next.
  struct stat old;
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  if (stat(exe.c_str(), &old) != 0) return;
  const auto before = std::make_pair(static_cast<std::uint64_t>(old.st_dev), static_cast<std::uint64_t>(old.st_ino));
  {
    std::lock_guard lock(execMutex_);
    auto [it, added] = execs_.emplace(static_cast<std::uint64_t>(pid), before);
    if (!added && it->second == before) return;
    it->second = before;
  }
  ApProcessTable& table = driver_.ProcessTable();
  const std::optional<ApProcessEntry> previous = table.Find(static_cast<std::uint64_t>(pid));
  const std::uint64_t parent = previous ? previous->parentId : ApHostParentOf(pid).value_or(0);
  if (driver_.ProcessNotifyExRegistered()) {
    const ApCreateInfo info{parent, imageDeviceName};
    denied = driver_.ProcessNotifyEx(static_cast<std::uint64_t>(pid), &info) == STATUS_ACCESS_DENIED;
  } else {
    driver_.ProcessNotify(parent, static_cast<std::uint64_t>(pid), true);
    denied = !driver_.LoadImageNotify(imageDeviceName, static_cast<std::uint64_t>(pid));
  }
  if (denied) UndoExec(pid, previous);
}

std::string ApFanotifySource::HostNameOf(int fd, const struct stat& info, std::uint64_t mountId) {
  if (info.st_nlink == 0) return {};  // deleted: the name it had is another file's now, or none
  // Opened through a mount of this namespace: the kernel's path for it is ours.
  if (OwnMount(mountId)) return FdPath(fd);
  // Opened through another namespace's mount (a user's private one, a bind mount made
  // there): the same file through our mount of its file system, if it is reachable there.
  std::vector<unsigned char> handle = HandleOf(fd);
  if (handle.empty()) return {};
  const Watched* watched = nullptr;
  std::string below;
  {
    std::lock_guard lock(namesMutex_);
    for (const FileSystem& known : fileSystems_) {
      if (known.device != static_cast<std::uint64_t>(info.st_dev)) continue;
      watched = known.watched;
      below = known.below;
    }
  }
  if (watched == nullptr) return {};
  platform::UniqueFd root;
  if (!below.empty()) {
    // Opened for reading: no handle is decoded through a descriptor opened only for its path.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    root.reset(static_cast<int>(syscall(SYS_openat2, watched->folder.get(), below.c_str(), &how, sizeof how)));
    if (!root) return {};
  }
  const platform::UniqueFd same(open_by_handle_at(root ? root.get() : watched->folder.get(),
                                                  reinterpret_cast<file_handle*>(handle.data()), O_PATH | O_CLOEXEC));
  struct stat found {};
  if (!same || fstat(same.get(), &found) != 0 || found.st_dev != info.st_dev || found.st_ino != info.st_ino) return {};
  std::string path = FdPath(same.get());
  // The name must lead to the very file: a name under a mount that hides it here, or a
  // file of several names found under another, does not.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const platform::UniqueFd check(
      path.empty() ? -1 : static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!check || fstat(check.get(), &found) != 0 || found.st_dev != info.st_dev || found.st_ino != info.st_ino) {
    return {};
  }
  return path;
}

std::string ApFanotifySource::UnnamedHostPath(const struct stat& info) {
  const Watched* watched = nullptr;
  {
    std::lock_guard lock(namesMutex_);
    for (const FileSystem& known : fileSystems_)
      if (known.device == static_cast<std::uint64_t>(info.st_dev)) watched = known.watched;
  }
  // A file on none of the drives' file systems (a program held in memory) goes under the
  // first drive: it is judged there all the same.
  if (watched == nullptr && !watched_.empty()) watched = &watched_.front();
  if (watched == nullptr) return {};
  // Brackets and spaces are a name's characters on Windows and here, so the name goes
  // through the drive map as it stands; a root folder named so would only ever be judged
  // in place of this one, never read for it (the scan reads the event's descriptor).
  std::string host = watched->hostFolder;
  if (host.back() != '/') host += '/';
  host += "[no name] device " + std::to_string(major(info.st_dev)) + "-" + std::to_string(minor(info.st_dev)) +
          " inode " + std::to_string(info.st_ino);
  return host;
}

void ApFanotifySource::HandlePermission(ApWaitingEvent event) {
  const ApPermissionDeadlines::FlightPtr flight = event.flight;
  // Refused at its deadline while it waited for a reader.
  if (deadlines_.Answered(flight)) return;
  // Closed once the event is answered: here, or by the driver's worker that answers it.
  const std::shared_ptr<platform::UniqueFd> owned = std::move(event.fd);
  const int fd = owned->get();
  const pid_t pid = event.pid;
  const bool exec = (event.mask & FAN_OPEN_EXEC_PERM) != 0;
  struct stat info;
  std::uint64_t mountId = 0;
  auto data = std::make_shared<ApCallbackData>();
  if (!StatOf(fd, info, mountId) || !S_ISREG(info.st_mode)) {
    deadlines_.Answer(flight, true);
    owned->reset();
    return;
  }
  // Opened through another namespace's mount: the opener's namespace may hold a file system
  // of its own by now, which must be marked before the opener goes on to use it.
  if (!OwnMount(mountId)) LookOverNamespaceOf(pid);
  std::string host = HostNameOf(fd, info, mountId);
  if (host.empty()) {
    // Judged all the same, under what is known of it.
    host = UnnamedHostPath(info);
  } else if (!Describe(host, pid, *data)) {
    // Named here, but on no drive: none of the drives' business.
    deadlines_.Answer(flight, true);
    owned->reset();
    return;
  }
  if (data->instance == nullptr && (host.empty() || !Describe(host, pid, *data))) {
    // Marked, yet on no drive's file system: nothing can judge it, so nothing runs.
    deadlines_.Answer(flight, !exec);
    owned->reset();
    return;
  }
  deadlines_.Name(flight, host);
  Generation& generation = GenerationOf(info);
  // An open that reaches here although the file had an ignore mark: the kernel dropped the
  // mark at a write, so what was found clean is gone.
  if (!exec && ForgetIgnore(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino))) {
    ++generation;
    fanotify_mark(permFd_.get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, fd, nullptr);
    if (ApInstance* instance = data->instance) driver_.Cache().Remove(data->name, instance->Id());
  }
  // Counted before the writers are looked for: a writer that opens after this moves the
  // count (its own open comes here first), so no verdict taken meanwhile is kept.
  const std::uint32_t counted = generation.load();
  data->openForWriting = BeingWritten(fd);
  if (data->openForWriting) ++generation;
  data->stillStable = [&generation, counted] { return generation.load() == counted; };
  data->desiredAccess = FILE_READ_DATA | (exec ? FILE_EXECUTE : 0u);
  data->createOptions = ApCreateOptions(FILE_OPEN, 0);
  data->stream = StreamOf(info);
  data->identity = IdentityOf(info);
  data->prompting = [this, flight] { deadlines_.Hold(flight); };
  EnsureProcess(pid);
  // Read as the event came, while the opener waited for its verdict, so that a finding, or
  // a write it goes on to make, names its user after it has ended.
  data->user = flight->user;
  if (!exec) RememberOpener(info, pid, data->user);
  data->complete = [this, owned, flight](const ApCompletion& completion) {
    deadlines_.Answer(flight, completion.kind != ApCompletion::Complete || completion.status == STATUS_SUCCESS);
    owned->reset();
  };
  ApPreOp result = ApPreOp::SuccessNoCallback;
  bool allow = false;
  {
    // A client deciding in this thread scans the file through the event's own descriptor,
    // the program of a start too: never by its name, which may lead elsewhere by now.
    const platform::ScopedOpenedFile opened(host, fd);
    result = driver_.PreCreate(data);
    if (result == ApPreOp::Pending) return;  // a worker of the driver answers
    allow = result != ApPreOp::Complete;
    if (result == ApPreOp::SuccessWithCallback) driver_.PostCreate(data, STATUS_SUCCESS);
    if (allow && exec) {
      bool denied = false;
      ReportExec(pid, ApDeviceFormOfHostPath(host), denied);
      allow = !denied;
    }
  }
  // Refused at the deadline meanwhile: this verdict is not used. The opener waits for
  // the answer alone; the ignore mark that spares the file's next opens comes after it.
  const bool answered = deadlines_.Answer(flight, allow);
  if (answered && allow && !exec && !data->openForWriting &&
      driver_.Cache().Contains(data->name, data->instance->Id(), data->identity)) {
    RememberIgnore(fd, info, *data, counted);
  }
  owned->reset();
}

// Programs started without an open of ours.

void ApFanotifySource::JudgeStart(std::uint64_t processId) {
  if (!marked_.load()) return;
  const auto pid = static_cast<pid_t>(processId);
  if (!eventsNameOurs_) {
    // The number names no process here: the processes are looked over now instead.
    {
      std::lock_guard lock(startsMutex_);
      sweepNow_ = true;
    }
    startsChanged_.notify_one();
    return;
  }
  if (pid <= 0 || pid == getpid() || driver_.IsTrustedProcess(processId)) return;
  if (const std::uint64_t space = MountNamespaceOf(std::to_string(pid));
      space != 0 && space != ownNamespace_ && InUsersOwnNamespace(pid)) {
    // A process of a user's own mount namespace: its table is looked over for mounts of its own.
    {
      std::lock_guard lock(startsMutex_);
      sweepNow_ = true;
    }
    startsChanged_.notify_one();
  }
  PendingStart start{pid, platform::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), false};
  struct statx image {};
  if (!start.process ||
      statx(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/exe").c_str(), AT_STATX_SYNC_AS_STAT,
            STATX_BASIC_STATS | STATX_MNT_ID, &image) != 0 ||
      !UnseenProgram(image, pid)) {
    return;
  }
  // Told as the program is being started: it runs no further until judged.
  start.stopped = syscall(SYS_pidfd_send_signal, start.process.get(), SIGSTOP, nullptr, 0) == 0;
  bool queued = false;
  {
    std::lock_guard lock(startsMutex_);
    if (!startsStop_) {
      startsToJudge_.push_back(std::move(start));
      queued = true;
    }
  }
  if (!queued && start.stopped) syscall(SYS_pidfd_send_signal, start.process.get(), SIGCONT, nullptr, 0);
  startsChanged_.notify_one();
}

bool ApFanotifySource::UnseenProgram(const struct statx& image, pid_t pid) {
  if (!S_ISREG(image.stx_mode)) return false;
  if (image.stx_nlink == 0) return true;
  // Named under a mount of ours: asked about at its exec's open.
  if ((image.stx_mask & STATX_MNT_ID) && OwnMount(image.stx_mnt_id)) return false;
  const auto device = static_cast<std::uint64_t>(makedev(image.stx_dev_major, image.stx_dev_minor));
  {
    std::lock_guard lock(namesMutex_);
    const auto known = std::find_if(fileSystems_.begin(), fileSystems_.end(),
                                    [&](const FileSystem& system) { return system.device == device; });
    // On a file system marked whole its exec's open was asked about, whatever the mount; on
    // one marked by its mount alone it was not, through another namespace's mount.
    if (known != fileSystems_.end()) return !known->whole;
  }
  // On a file system none of the drives holds: a user's own mount is judged; another
  // container's is its own business.
  return InUsersOwnNamespace(pid);
}

void ApFanotifySource::StartsLoop() {
  std::unique_lock lock(startsMutex_);
  for (;;) {
    const std::int64_t sweepMs = eventsNameOurs_ ? kStartsSweepMs : kStartsSweepUntoldMs;
    const bool told = startsChanged_.wait_for(lock, std::chrono::milliseconds(sweepMs),
                                              [&] { return startsStop_ || sweepNow_ || !startsToJudge_.empty(); });
    if (startsStop_) {
      // Protection goes off: whatever waits for a verdict goes on, as every open does.
      for (PendingStart& start : startsToJudge_)
        if (start.stopped) syscall(SYS_pidfd_send_signal, start.process.get(), SIGCONT, nullptr, 0);
      startsToJudge_.clear();
      return;
    }
    if (!told || sweepNow_) {
      sweepNow_ = false;
      lock.unlock();
      if (marked_.load()) SweepStarts();
      lock.lock();
      continue;
    }
    PendingStart start = std::move(startsToJudge_.front());
    startsToJudge_.pop_front();
    lock.unlock();
    JudgeStartNow(std::move(start));
    lock.lock();
  }
}

bool ApFanotifySource::OwnMount(std::uint64_t mountId) {
  std::lock_guard lock(namesMutex_);
  return mountId != 0 && std::binary_search(ownMounts_.begin(), ownMounts_.end(), mountId);
}

void ApFanotifySource::SweepStarts() {
  std::set<std::tuple<pid_t, std::uint64_t, std::uint64_t>> seen;
  std::map<std::uint64_t, pid_t> namespaces;
  const platform::UniqueDir proc =
      platform::ListingOf(platform::UniqueFd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!proc) return;
  std::set<std::uint64_t> present;  // every mount namespace a process is in
  while (const dirent* entry = readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::uint64_t space = MountNamespaceOf(name);
    present.insert(space);
    if (space != 0 && space != ownNamespace_ && namespaces.count(space) == 0 &&
        InUsersOwnNamespace(static_cast<pid_t>(std::stol(name)))) {
      namespaces.emplace(space, static_cast<pid_t>(std::stol(name)));
    }
    // The program as the process runs it (a kernel's thread has none).
    struct statx image {};
    if (statx(AT_FDCWD, ("/proc/" + name + "/exe").c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID,
              &image) != 0 ||
        !UnseenProgram(image, static_cast<pid_t>(std::stol(name)))) {
      continue;
    }
    const auto device = static_cast<std::uint64_t>(makedev(image.stx_dev_major, image.stx_dev_minor));
    const auto key =
        std::make_tuple(static_cast<pid_t>(std::stol(name)), device, static_cast<std::uint64_t>(image.stx_ino));
    seen.insert(key);
    if (sweptStarts_.count(key) != 0) continue;
    const pid_t pid = std::get<0>(key);
    if (pid == getpid() || driver_.IsTrustedProcess(static_cast<std::uint64_t>(pid))) continue;
    // Found as it starts, or soon after where no process event named it: it runs no further
    // until judged.
    PendingStart start{pid, platform::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), false};
    if (start.process) {
      start.stopped = syscall(SYS_pidfd_send_signal, start.process.get(), SIGSTOP, nullptr, 0) == 0;
    }
    JudgeStartNow(std::move(start));
  }
  sweptStarts_ = std::move(seen);
  {
    // A namespace no process is in any more lets go of its table, and with it the namespace;
    // one told apart wrongly (its number used again by another) is asked about again.
    std::lock_guard lock(namespacesMutex_);
    for (auto it = namespaces_.begin(); it != namespaces_.end();) {
      const bool same = present.count(it->first) != 0 && it->second.usersOwn == (namespaces.count(it->first) != 0);
      it = same ? std::next(it) : namespaces_.erase(it);
    }
  }
  WatchOtherNamespaces(namespaces);
}

void ApFanotifySource::WatchOtherNamespaces(const std::map<std::uint64_t, pid_t>& namespaces) {
  // Read before the marks are held: a user's table may be long, and others wait on them.
  std::map<std::uint64_t, std::string> tables;
  for (const auto& [space, pid] : namespaces) tables[space] = MountTableOf(pid);
  std::lock_guard lock(marksMutex_);
  if (!marked_.load()) return;
  for (auto it = otherTables_.begin(); it != otherTables_.end();)
    it = namespaces.count(it->first) != 0 ? std::next(it) : otherTables_.erase(it);
  std::set<std::string> ours;  // this namespace's devices: watched, or left out on purpose
  bool oursRead = false;
  bool changed = false;
  for (const auto& [space, pid] : namespaces)
    changed = MarkNamespaceMounts(space, pid, tables[space], ours, oursRead) || changed;
  // A file system gone from every other namespace is no more a place unwatched.
  for (auto it = othersUnwatched_.begin(); it != othersUnwatched_.end();) {
    const std::string field = " " + it->first + " ";
    const bool mounted = std::any_of(otherTables_.begin(), otherTables_.end(),
                                     [&](const auto& other) { return other.second.find(field) != std::string::npos; });
    changed = changed || !mounted;
    it = mounted ? std::next(it) : othersUnwatched_.erase(it);
  }
  if (changed) partial_ = !unwatched_.empty() || !othersUnwatched_.empty();
}

bool ApFanotifySource::MarkNamespaceMounts(std::uint64_t space, pid_t pid, const std::string& text,
                                           std::set<std::string>& ours, bool& oursRead) {
  const std::string process = "/proc/" + std::to_string(pid);
  if (text.empty() || otherTables_[space] == text) return false;
  otherTables_[space] = text;
  if (!oursRead) {
    std::ifstream own("/proc/self/mountinfo");
    for (const ApMount& mount : ApMountsBelow(own, "/")) ours.insert(mount.device);
    oursRead = true;
  }
  // Reached from the process's own root, through its namespace's mounts, never by a link.
  const platform::UniqueFd root(open((process + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  bool changed = false;
  std::istringstream table(text);
  const std::vector<ApMount> mounts = MountsBelow(table, "/");
  for (const ApMount& mount : mounts) {
    // A folder bound from elsewhere is another's file system (a host's, seen in a container);
    // a namespace's own system folders are the system's, as here. A mark added again stays one.
    if (ours.count(mount.device) != 0 ||
        !(mount.point == "/" ? mount.whole && ApHoldsFiles(mount.type) : ApWatchedBelow(mount, ApMountOwner::kRoot))) {
      continue;
    }
    // The way there is never through a file system whose server may not answer (a user's
    // FUSE, a network share): the look would wait on a user. Such a place is not watched.
    const bool waits = std::any_of(mounts.begin(), mounts.end(), [&](const ApMount& above) {
      const bool under = above.point == "/" || (mount.point.size() > above.point.size() &&
                                                mount.point.compare(0, above.point.size(), above.point) == 0 &&
                                                mount.point[above.point.size()] == '/');
      return under && &above != &mount && MayWaitOnAUser(above.type);
    });
    platform::UniqueFd fd;
    if (!waits) {
      open_how how{};
      how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const std::string below = mount.point == "/" ? "." : mount.point.substr(1);
      fd.reset(static_cast<int>(syscall(SYS_openat2, root.get(), below.c_str(), &how, sizeof how)));
      if (fd && MarkMount(fd.get(), true)) continue;
    }
    const std::string why = waits ? "it lies below a file system whose server may not answer" : std::strerror(errno);
    const std::string place =
        "a " + mount.type + " mounted at " + mount.point + " in the mount namespace of process " + std::to_string(pid);
    if (othersUnwatched_.count(mount.device) == 0) {
      std::fprintf(stderr, "qdapifsm: %s cannot be watched: %s; protection is partial\n", Shown(place).c_str(),
                   why.c_str());
      othersUnwatched_[mount.device] = place;
      changed = true;
    }
  }
  return changed;
}

void ApFanotifySource::LookOverNamespaceOf(pid_t pid) {
  const std::uint64_t space = MountNamespaceOf(std::to_string(pid));
  if (space == 0 || space == ownNamespace_) return;
  {
    std::lock_guard lock(namespacesMutex_);
    auto it = namespaces_.find(space);
    if (it == namespaces_.end()) {
      // Kept only when told for sure of the very namespace: the process may have ended, or
      // its number be another's by now; then it is asked about again at the next open.
      const std::string process = "/proc/" + std::to_string(pid);
      const platform::UniqueFd ns(open((process + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
      struct stat nsInfo {};
      if (!ns || fstat(ns.get(), &nsInfo) != 0 || static_cast<std::uint64_t>(nsInfo.st_ino) != space) return;
      const std::optional<bool> usersOwn = UsersOwnNamespace(ns.get());
      if (!usersOwn) return;
      OtherNamespace seen;
      seen.usersOwn = *usersOwn;
      // Held open before the first read: a mount after it is told by the descriptor.
      if (seen.usersOwn && namespaces_.size() < kNamespaceTablesHeld) {
        seen.table.reset(open((process + "/mountinfo").c_str(), O_RDONLY | O_CLOEXEC));
        if (MountNamespaceOf(std::to_string(pid)) != space) seen.table.reset();
      }
      it = namespaces_.emplace(space, std::move(seen)).first;
    } else if (!it->second.usersOwn) {
      return;
    } else if (it->second.table) {
      // The poll takes the change in: the next look is told only of a later one.
      pollfd fd{it->second.table.get(), POLLPRI, 0};
      if (poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLPRI | POLLERR)) == 0) return;
    }
    if (!it->second.usersOwn) return;
  }
  const std::string table = MountTableOf(pid);
  std::lock_guard lock(marksMutex_);
  if (!marked_.load()) return;
  std::set<std::string> ours;
  bool oursRead = false;
  if (MarkNamespaceMounts(space, pid, table, ours, oursRead)) {
    partial_ = !unwatched_.empty() || !othersUnwatched_.empty();
  }
}

void ApFanotifySource::JudgeStartNow(PendingStart start) {
  const pid_t pid = start.pid;
  const platform::UniqueFd& process = start.process;
  // Whatever is not judged below goes on as it would have; one judged goes on only allowed.
  struct Continue {
    const PendingStart& start;
    bool judged = false;
    ~Continue() {
      if (start.stopped && !judged) syscall(SYS_pidfd_send_signal, start.process.get(), SIGCONT, nullptr, 0);
    }
  } goesOn{start};
  if (pid <= 0 || pid == getpid() || driver_.IsTrustedProcess(static_cast<std::uint64_t>(pid))) return;
  const std::int64_t began = driver_.Clock().NowMs();
  // Its program as it runs, whatever its name.
  if (!process) return;  // ended already
  const platform::UniqueFd image(open(("/proc/" + std::to_string(pid) + "/exe").c_str(),
                                      O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!image || syscall(SYS_pidfd_send_signal, process.get(), 0, nullptr, 0) != 0) return;
  struct stat info {};
  std::uint64_t mountId = 0;
  if (!StatOf(image.get(), info, mountId) || !S_ISREG(info.st_mode)) return;
  // A program named under a mount of ours was asked about at its exec's open, or lies where
  // the status says protection is partial.
  if (info.st_nlink > 0 && OwnMount(mountId)) return;
  const std::string host = UnnamedHostPath(info);
  auto data = std::make_shared<ApCallbackData>();
  if (host.empty() || !Describe(host, pid, *data)) return;
  Generation& generation = GenerationOf(info);
  const std::uint32_t counted = generation.load();
  data->openForWriting = BeingWritten(image.get());
  if (data->openForWriting) ++generation;
  data->stillStable = [&generation, counted] { return generation.load() == counted; };
  data->desiredAccess = FILE_READ_DATA | FILE_EXECUTE;
  data->createOptions = ApCreateOptions(FILE_OPEN, 0);
  data->stream = StreamOf(info);
  data->identity = IdentityOf(info);
  EnsureProcess(pid);
  data->user = platform::ProcessOwner(pid);  // stopped, or just started: still there
  // A client over the port answers on the driver's worker.
  const auto decided = std::make_shared<std::promise<bool>>();
  std::future<bool> verdict = decided->get_future();
  data->complete = [decided](const ApCompletion& completion) {
    decided->set_value(completion.kind != ApCompletion::Complete || completion.status == STATUS_SUCCESS);
  };
  ApPreOp result = ApPreOp::SuccessNoCallback;
  {
    const platform::ScopedOpenedFile opened(host, image.get());
    result = driver_.PreCreate(data);
  }
  bool allow = result != ApPreOp::Complete;
  if (result == ApPreOp::Pending) {
    allow = verdict.wait_for(std::chrono::milliseconds(kApTimeoutMs)) == std::future_status::ready && verdict.get();
  }
  const bool late = driver_.Clock().NowMs() - began > static_cast<std::int64_t>(kApTimeoutMs);
  if (allow && !late) return;
  goesOn.judged = true;
  // Named as the process's link names it ("/memfd:NAME (deleted)"), which tells an admin
  // what ran, and as judged, which the drive's own lines about the file use. Read while the
  // process still runs: an ended one has no link.
  char link[PATH_MAX] = {};
  const ssize_t linked = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link - 1);
  const std::string named =
      linked > 0 ? Shown(std::string(link, static_cast<std::size_t>(linked))) + ", judged as " : "";
  // Said before the signal, so that whoever waits for the process's end finds the line.
  std::fprintf(stderr, "qdapifsm: process %d runs a program that has no name here (%s%s): %s; it is killed\n",
               static_cast<int>(pid), named.c_str(), Shown(host).c_str(),
               allow ? ("it was not judged within " + std::to_string(kApTimeoutMs) + " ms").c_str() : "it was refused");
  syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
}

// Events after the fact.

void ApFanotifySource::NotifyLoop() {
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  std::vector<unsigned char> event;  // the heap's alignment suits the metadata
  for (;;) {
    // The mount table tells of a change by POLLPRI; the poll itself takes it in.
    pollfd fds[3] = {{notifyFd_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}, {mountsFd_.get(), POLLPRI, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return PollerFailed("notification reader", errno);
    }
    if (fds[1].revents) return;
    if (fds[2].revents & (POLLPRI | POLLERR)) MountsChanged();
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t got = read(notifyFd_.get(), buffer, sizeof buffer);
    if (got <= 0) continue;
    // Events carrying name records need not end on an 8-byte boundary, so the next one may
    // be misaligned: each is handled from a copy of its own.
    const auto avail = static_cast<std::size_t>(got);
    std::size_t offset = 0;
    while (sizeof(fanotify_event_metadata) <= avail - offset) {
      fanotify_event_metadata head;
      std::memcpy(&head, buffer + offset, sizeof head);
      if (head.event_len < sizeof head || head.event_len > avail - offset) break;
      if (head.vers == FANOTIFY_METADATA_VERSION) {
        event.assign(buffer + offset, buffer + offset + head.event_len);
        HandleNotification(reinterpret_cast<const fanotify_event_metadata*>(event.data()), event.size());
      }
      offset += head.event_len;
    }
  }
}

platform::UniqueFd ApFanotifySource::FolderByHandle(file_handle* handle) {
  for (const Watched& watched : watched_) {
    platform::UniqueFd dir(open_by_handle_at(watched.folder.get(), handle, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) return dir;
  }
  // A file system mounted below a drive's folder is found through its own root, reached
  // from the drive's folder without a link.
  std::vector<std::pair<const Watched*, std::string>> below;
  {
    std::lock_guard lock(namesMutex_);
    for (const FileSystem& known : fileSystems_)
      if (!known.below.empty()) below.emplace_back(known.watched, known.below);
  }
  for (const auto& [watched, folder] : below) {
    // Opened for reading: no handle is decoded through a descriptor opened only for its path.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const platform::UniqueFd root(static_cast<int>(syscall(SYS_openat2, watched->folder.get(), folder.c_str(), &how,
                                                           sizeof how)));
    if (!root) continue;
    platform::UniqueFd dir(open_by_handle_at(root.get(), handle, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) return dir;
  }
  return {};
}

void ApFanotifySource::HandleNotification(const fanotify_event_metadata* metadata, std::size_t length) {
  // The records after the metadata: a directory handle and a name for each side.
  std::string paths[2];  // [0] the entry (or a rename's source), [1] a rename's target
  platform::UniqueFd dirFds[2];
  std::size_t offset = metadata->metadata_len;
  const auto* bytes = reinterpret_cast<const unsigned char*>(metadata);
  while (offset < length && sizeof(fanotify_event_info_header) <= length - offset) {
    fanotify_event_info_header header;
    std::memcpy(&header, bytes + offset, sizeof header);
    if (header.len < sizeof header || header.len > length - offset) break;
    const int side = header.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME ? 1 : 0;
    const std::size_t fixed = sizeof(fanotify_event_info_fid) + sizeof(file_handle);
    if ((header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header.info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
         header.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) &&
        header.len > fixed && !dirFds[side]) {
      std::vector<unsigned char> record(bytes + offset, bytes + offset + header.len);
      auto* handle = reinterpret_cast<file_handle*>(record.data() + sizeof(fanotify_event_info_fid));
      if (handle->handle_bytes <= header.len - fixed) {
        const char* name = reinterpret_cast<const char*>(handle->f_handle + handle->handle_bytes);
        const std::size_t nameRoom = header.len - fixed - handle->handle_bytes;
        const std::string entry(name, strnlen(name, nameRoom));
        platform::UniqueFd dir = FolderByHandle(handle);
        if (dir) {
          paths[side] = FdPath(dir.get()) + "/" + entry;
          dirFds[side] = std::move(dir);
        }
      }
    }
    offset += header.len;
  }
  const auto entryName = [&](int side) { return paths[side].substr(paths[side].rfind('/') + 1); };
  auto data = std::make_shared<ApCallbackData>();
  if (!dirFds[0] || !Describe(paths[0], metadata->pid, *data)) return;
  EnsureProcess(metadata->pid);
  struct stat info {};
  const bool exists = fstatat(dirFds[0].get(), entryName(0).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    data->stream = StreamOf(info);
    data->identity = IdentityOf(info);
    // A write's, or a creation's (whose file its creator owns); a rename or a change of
    // attributes is left to be asked of its process.
    if (metadata->mask & (FAN_MODIFY | FAN_CLOSE_WRITE | FAN_CREATE)) data->user = WriterOf(info, metadata->pid);
  }
  if (metadata->mask & FAN_RENAME) {
    ApCallbackData target;
    if (dirFds[1] && Describe(paths[1], metadata->pid, target)) {
      data->infoClass = FileRenameInformation;
      data->targetName = target.name;
      driver_.PreSetInformation(data);
    }
  } else if (metadata->mask & FAN_CREATE) {
    data->createdAfterTheFact = true;
    data->desiredAccess = FILE_WRITE_DATA;
    data->createOptions =
        ApCreateOptions(FILE_CREATE, (metadata->mask & FAN_ONDIR) ? std::uint32_t{FILE_DIRECTORY_FILE} : 0u);
    if (driver_.PreCreate(data) == ApPreOp::SuccessWithCallback) driver_.PostCreate(data, STATUS_SUCCESS);
    if ((metadata->mask & FAN_ONDIR) && marked_.load()) {
      std::lock_guard lock(marksMutex_);
      bool underMount = false;
      for (const Watched& watched : watched_)
        underMount = underMount || (watched.mount && watched.instance == data->instance);
      if (!underMount) MarkFolder(dirFds[0].get(), entryName(0).c_str());
    }
  }
  const bool file = exists && S_ISREG(info.st_mode);
  // Whatever was found clean under the name is no more (the kernel drops an ignore mark at
  // a write, but not at a change of owner or mode, nor at a close after writing through a
  // mapping).
  if (metadata->mask & (FAN_MODIFY | FAN_ATTRIB | FAN_CLOSE_WRITE | FAN_CREATE))
    FileChanged(*data, file ? &info : nullptr);
  // A write and the close after it may come merged into one event.
  if ((metadata->mask & FAN_MODIFY) && file) {
    // The open for writing was not seen: the stream gets its context at its first write.
    data->completionContext = kPostCreateTrackStream;
    driver_.PostCreate(data, STATUS_SUCCESS);
    driver_.PreWrite(data);
  }
  if ((metadata->mask & FAN_CLOSE_WRITE) && file) {
    data->writeAccess = true;
    data->completionContext = 0;
    if (driver_.PreCleanup(data) == ApPreOp::Synchronize) KeepCleanAfterClose(dirFds[0].get(), entryName(0), data);
  }
}

void ApFanotifySource::KeepCleanAfterClose(int dirFd, const std::string& name,
                                           const std::shared_ptr<ApCallbackData>& shared) {
  ApCallbackData& data = *shared;
  // The file as it is now, opened through its folder and never through a link; a device or
  // a pipe put in its place is not opened for reading at all.
  struct stat info {};
  platform::UniqueFd opened;
  {
    const platform::UniqueFd path(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (path && fstat(path.get(), &info) == 0 && S_ISREG(info.st_mode) && IdentityOf(info) == data.identity) {
      opened.reset(open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
  }
  const int fd = opened.get();
  Generation& generation = GenerationOf(info);
  const std::uint32_t counted = generation.load();
  // Other writers may still hold it: then the verdict at this close is not kept.
  const bool stable = fd >= 0 && !BeingWritten(fd);
  data.stillStable = [&generation, counted, stable] { return stable && generation.load() == counted; };
  {
    const platform::ScopedOpenedFile scanned(fd >= 0 ? FdPath(fd) : std::string(), fd);
    driver_.PostCleanup(shared);
  }
  if (stable && driver_.Cache().Contains(data.name, data.instance->Id(), data.identity)) {
    RememberIgnore(fd, info, data, counted);
  }
}

}  // namespace qdapifsm
