// The live file source: fanotify permission events (opens and execs) on every attached
// drive's folder, or the whole file system when the folder is its root (so every mount of
// it, in every namespace, is seen), marked only while file monitoring is on; creates,
// renames, writes, attribute changes and closes after writing come after the fact from a
// notification group, so they are reported, not refused. A file is judged through the
// descriptor the kernel hands over: its name is for records and lines, and a file with
// none here (a path too long to read, a deleted file, one reached only through another
// namespace's mount) is named by its device and inode instead.
//
// A clean verdict holds only while nobody may write the file: an open finds out whether
// anyone holds the file open for writing (a shared mapping keeps its file open), and a
// file being written is judged at every open and never cached. A file only root may
// write also gets an ignore mark on its inode, so its opens cost the kernel alone; the
// kernel drops the mark at a write, and the source at a close after writing, an
// attribute change, a rename, or when the cache lets the file go. Needs root.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApPermissionDeadlines.h"
#include "drivers/qdapifsm/posix/ApReaderShares.h"
#include "platform/posix/unique_fd.h"

struct fanotify_event_metadata;
struct stat;
struct statx;
struct file_handle;

namespace qdapifsm {

class ApFanotifySource : public ApFileProbe {
 public:
  // Becomes the driver's file probe.
  explicit ApFanotifySource(ApDriver& driver);
  ~ApFanotifySource() override;

  // Opens the groups and follows the file monitor from now on; false (errno kept) when
  // fanotify is not to be had.
  bool Start();
  void Stop();

  // The file of an event is open: the probe answers from what the event told.
  NTSTATUS Probe(const ApCallbackData& data, ApProbe& probe) override;

  // The process-event connector says a process has a new image or is gone.
  void ForgetExec(std::uint64_t processId);
  // The process-event connector says a process has a new image. One whose program no open
  // of ours saw (held only in memory, removed, or on a mount of another namespace) is
  // stopped (SIGSTOP) at once and judged on a thread of its own: continued when allowed,
  // killed when refused or not judged in time.
  void JudgeStart(std::uint64_t processId);

  // While files are watched: some mount at or below a drive holds files that are not
  // (a type left alone, or a mark refused), so protection is partial.
  bool Partial() const { return partial_.load(); }
  // A reader's poll failed for good and the marks went with it: nothing is watched until
  // the source is started again.
  bool MarksLost() const { return marksLost_.load(); }

 private:
  struct Watched {
    std::string hostFolder;
    ApInstance* instance = nullptr;
    bool mount = false;
    platform::UniqueFd folder;  // for open_by_handle_at
  };
  // A file system marked for a drive, and where its root is below the drive's folder: its
  // files are found again through it. Its root is opened only then, as a descriptor held
  // would keep the mount from being unmounted.
  struct FileSystem {
    std::uint64_t device = 0;
    const Watched* watched = nullptr;
    std::string below;
    bool whole = false;  // marked as a file system: its opens are seen through every mount
  };
  using Generation = std::atomic<std::uint32_t>;
  // A file by device and inode; an ignore mark on it, with the handle to find it again.
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;
  struct Ignore {
    std::vector<unsigned char> handle;
    std::list<FileKey>::iterator age;
  };

  void SetMarks(bool on);
  // Where a mount is not watched, and why, by its host path.
  using Unwatched = std::map<std::string, std::string>;
  // A mount mark for opens, with the marks for what comes after the fact; false (errno
  // set) when the mount cannot be watched.
  bool MarkMount(int fd, bool whole);
  // The file system under fd, at below in the drive's folder, is marked for the drive.
  void AddFileSystem(int fd, const Watched& watched, std::string below, bool whole);
  // The mounts of this process's namespace, by id, read again from the table.
  void ReadOwnMounts();
  // A drive's own mount, and those below its folder that keep files, are watched alike;
  // the others that hold a user's files are added to unwatched.
  void MarkMounts(const Watched& watched, Unwatched& unwatched);
  // Takes the mounts not watched now: a line for each one new, and the status.
  void SetUnwatched(Unwatched unwatched);
  void MountsChanged();
  void MarkTree(const Watched& watched);
  void MarkFolder(int dirFd, const char* name);
  void ReadLoop(int reader);
  // Starts a stand-in reader whenever the shares need one, and joins them all at Stop.
  void PoolLoop();
  // A stand-in at its place among the readers, until it has nothing to take for a while.
  void StandInLoop(int reader);
  // Reads only while no reader waits on the kernel, and queues what it reads for the readers.
  void IntakeLoop();
  // Reads one event and queues it for the readers (one trusted or not ours is answered at
  // once); true when one was queued.
  bool ReadEvent();
  bool Admit(const ::fanotify_event_metadata& metadata);
  // One event read and answered unjudged, while the source stops: an open goes on, a
  // program start is refused.
  void AnswerUnread();
  // An event refused unjudged, told with its user and file: at most a line a second for each
  // user, with how many of the user's were refused so far.
  void TellRefused(const ApPermissionDeadlines::Flight& flight, const char* why);
  void NotifyLoop();
  // A start to judge: the process by a descriptor of its own (so a signal reaches it and
  // never another given its number later), and whether it was stopped for the judgement.
  struct PendingStart {
    pid_t pid = 0;
    platform::UniqueFd process;
    bool stopped = false;
  };
  void StartsLoop();
  // Whether a program (as /proc/PID/exe of process pid shows it) was seen by no open of
  // ours, so that its start must be judged from the process: held only in memory or
  // removed, on a drive's file system not marked whole and reached through a mount of
  // another namespace, or on a user's own mount in a user namespace.
  bool UnseenProgram(const struct statx& image, pid_t pid);
  void JudgeStartNow(PendingStart start);
  // Every process whose program no open of ours saw, judged once for that program; and the
  // mount namespaces of the processes, looked over for file systems of their own.
  void SweepStarts();
  // A file system mounted in another mount namespace (a user's own, in a user namespace) and
  // mounted nowhere in ours is marked whole, found through /proc/PID/root of a process there;
  // one that cannot be marked makes protection partial, with a line naming it. namespaces:
  // each other mount namespace by its inode, with a process in it.
  void WatchOtherNamespaces(const std::map<std::uint64_t, pid_t>& namespaces);
  // Marks the file systems of its own that one other namespace's table (text, as read from
  // process pid there) shows; true when the places unwatched changed. Called with
  // marksMutex_ held; ours: this namespace's devices, read once when oursRead is false.
  bool MarkNamespaceMounts(std::uint64_t space, pid_t pid, const std::string& text, std::set<std::string>& ours,
                           bool& oursRead);
  // An opener in a user's own mount namespace may have mounted a file system there since its
  // table was last read: read now, before its open or start goes on, so that what it writes
  // or reads there afterwards is watched. Cheap when nothing changed: the table's descriptor
  // tells of a change.
  void LookOverNamespaceOf(pid_t pid);
  bool OwnMount(std::uint64_t mountId);
  void HandlePermission(ApWaitingEvent event);
  // The event's file as this namespace names it: through its own path when it was opened
  // through a mount of ours, else through our mount of its file system; "" when it has no
  // name here (deleted, too long, or beyond our mounts).
  std::string HostNameOf(int fd, const struct stat& info, std::uint64_t mountId);
  // A name for a file that has none here, under the folder of the drive its file system
  // belongs to: the device and inode, in a form no file of the drive can have.
  std::string UnnamedHostPath(const struct stat& info);
  void HandleNotification(const ::fanotify_event_metadata* metadata, std::size_t length);
  // A folder of an event after the fact, by its handle: through a drive's folder, or the root
  // of a file system mounted below one. Invalid when on none of them.
  platform::UniqueFd FolderByHandle(::file_handle* handle);
  // Reports a close after writing; a clean verdict is kept when nobody else writes the
  // file, with the ignore mark it earns.
  void KeepCleanAfterClose(int dirFd, const std::string& name, const std::shared_ptr<ApCallbackData>& data);
  void Respond(int fd, bool allow);
  // A poll that fails other than by a signal fails again at once: the reader ends, with a
  // line, and the marks go.
  void PollerFailed(const char* which, int error);
  // The kernel refused an open whose file it could not open for us (error); told at most
  // once a second, with the opener when known (pid 0: not known).
  void RefusedUnread(pid_t pid, int error);
  // The driver's op for a host path; false when the path lies on no attached drive.
  bool Describe(const std::string& hostPath, pid_t pid, ApCallbackData& data);
  void EnsureProcess(pid_t pid);
  void ReportExec(pid_t pid, const std::string& windowsPath, bool& denied);
  void UndoExec(pid_t pid, const std::optional<ApProcessEntry>& previous);
  // A file's writes count here; a verdict taken before a count moved is not kept.
  Generation& GenerationOf(const struct stat& info);
  // The user of a process that opened the file, read while its open waited for the verdict.
  void RememberOpener(const struct stat& info, pid_t pid, std::optional<std::uint32_t> user);
  // Whose write an event after the fact tells of: the user read at that process's open of
  // the file, else the file's owner (a file whose opens are not asked about, having an
  // ignore mark, only its owner root may write). Never read from the process now: it may
  // have ended, and its number may be another's by then.
  std::uint32_t WriterOf(const struct stat& info, pid_t pid);
  // Something changed the file: its verdict under that name and any ignore mark go.
  void FileChanged(const ApCallbackData& data, const struct stat* info);
  void RememberIgnore(int fd, const struct stat& info, const ApCallbackData& data, std::uint32_t generation);
  bool ForgetIgnore(std::uint64_t device, std::uint64_t inode);
  void DropIgnore(const ApVerdictEntry& entry);
  // Removes the file's ignore mark, found again through its handle.
  void DropIgnoreOf(std::uint64_t device, std::uint64_t inode);
  // Every ignore mark goes (the verdicts they stood for are flushed).
  void DropAllIgnores();
  // Called with ignoresMutex_ held; the caller removes the mark through the handle.
  std::vector<unsigned char> TakeIgnore(std::map<FileKey, Ignore>::iterator it);
  void RemoveIgnoreMark(std::vector<unsigned char> handle);

  ApDriver& driver_;
  platform::UniqueFd permFd_;
  platform::UniqueFd notifyFd_;
  std::array<platform::UniqueFd, kLiveReaders> pollers_;  // each reader's, of the permission group
  platform::UniqueFd wakeRead_, wakeWrite_;
  platform::UniqueFd mountsFd_;  // the mount table, polled for changes
  std::atomic<std::uint64_t> failedReplies_{0};
  std::atomic<bool> marked_{false};
  std::mutex marksMutex_;
  std::vector<Watched> watched_;
  std::mutex namesMutex_;
  std::vector<FileSystem> fileSystems_;       // under namesMutex_
  std::vector<std::uint64_t> ownMounts_;      // sorted; under namesMutex_
  std::atomic<std::uint64_t> unreadable_{0};  // events whose file could not be opened
  std::atomic<std::int64_t> lastUnreadableLine_{-1000000};
  Unwatched unwatched_;  // under marksMutex_
  // Other namespaces' own file systems that could not be marked, by device ("major:minor"),
  // and each namespace's table as last read. Under marksMutex_.
  Unwatched othersUnwatched_;
  std::map<std::uint64_t, std::string> otherTables_;
  // Each other mount namespace an opener was seen in, by its inode: whether it is a user's
  // own, and then its table's descriptor (polled for a change; none past a bound, when the
  // table is read at each look instead). Pruned by the sweep.
  struct OtherNamespace {
    bool usersOwn = false;
    platform::UniqueFd table;
  };
  std::mutex namespacesMutex_;
  std::map<std::uint64_t, OtherNamespace> namespaces_;  // under namespacesMutex_
  std::uint64_t ownNamespace_ = 0;                      // this process's mount namespace, set at start
  std::atomic<bool> partial_{false};
  std::atomic<bool> marksLost_{false};
  std::atomic<int> inodeMarks_{0};
  ApPermissionDeadlines deadlines_;
  ApReaderShares shares_;
  platform::UniqueFd work_;  // an event queued by the intake: wakes a reader waiting on the kernel
  std::mutex refusalsMutex_;
  // Per user: when its last refusal was told, and how many were refused.
  std::map<std::uint32_t, std::pair<std::int64_t, std::uint64_t>> refusals_;  // under refusalsMutex_

  std::vector<std::thread> readers_;
  std::thread intake_;
  std::thread pool_;
  std::thread notifier_;
  std::thread starts_;
  std::mutex startsMutex_;
  std::condition_variable startsChanged_;
  std::deque<PendingStart> startsToJudge_;  // under startsMutex_
  bool startsStop_ = false;
  bool sweepNow_ = false;  // under startsMutex_
  // The process events name processes as this pid namespace does (not so in a container,
  // where they name the first namespace's): set at start.
  bool eventsNameOurs_ = false;
  // Processes judged by the sweep, by pid and their program's device and inode: its thread's.
  std::set<std::tuple<pid_t, std::uint64_t, std::uint64_t>> sweptStarts_;

  // Bumped whenever a file is seen open for writing or changed, by its device and inode
  // (hashed: files sharing a slot only lose a cache entry now and then).
  std::array<Generation, 4096> generations_{};
  // The last opener of a file and its user, in a slot hashed as the generations are (a file
  // sharing a slot only falls back to its owner now and then).
  struct Opener {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    pid_t pid = 0;
    std::uint32_t user = 0;
  };
  std::mutex openersMutex_;
  std::array<Opener, 4096> openers_{};  // under openersMutex_

  // Ignore marks set on clean files; the oldest goes first when there are too many.
  std::mutex ignoresMutex_;
  std::map<FileKey, Ignore> ignores_;
  std::list<FileKey> ignoreAges_;  // oldest first

  // A process's exec in progress: the image it had when its first exec event came.
  std::mutex execMutex_;
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> execs_;
};

}  // namespace qdapifsm
