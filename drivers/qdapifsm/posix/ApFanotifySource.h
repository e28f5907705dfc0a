// The live file source: fanotify permission events (opens and execs) on every attached
// drive's folder, or its mount when the folder is one, marked only while file monitoring
// is on; creates, renames, writes and closes after writing come after the fact from a
// notification group, so they are reported, not refused. A clean verdict also sets an
// ignore mark on the file's inode: the kernel drops it when the file is modified, and
// the source drops it when the cache lets the file go. Needs root.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "drivers/qdapifsm/ApDriver.h"

struct fanotify_event_metadata;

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

  // How many inode, mount and filesystem marks the groups hold now (for tests).
  int MarkCount() const;

 private:
  struct Watched {
    std::string hostFolder;
    ApInstance* instance = nullptr;
    bool mount = false;
    int folderFd = -1;  // for open_by_handle_at
  };
  struct Event {
    int fd = -1;
    pid_t pid = 0;
    std::uint64_t mask = 0;
  };

  void SetMarks(bool on);
  void MarkTree(const Watched& watched);
  void MarkFolder(int dirFd, const char* name);
  void ReadLoop();
  void NotifyLoop();
  void HandlePermission(const Event& event);
  void HandleNotification(const ::fanotify_event_metadata* metadata, std::size_t length);
  void Respond(int fd, bool allow);
  // The driver's op for a host path; false when the path lies on no attached drive.
  bool Describe(const std::string& hostPath, pid_t pid, ApCallbackData& data);
  void EnsureProcess(pid_t pid);
  void ReportExec(pid_t pid, const std::string& windowsPath, bool& denied);
  void RememberIgnore(int fd, const ApFileIdentity& identity);
  void DropIgnore(const ApVerdictEntry& entry);

  ApDriver& driver_;
  int permFd_ = -1;
  int notifyFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::atomic<bool> marked_{false};
  std::mutex marksMutex_;
  std::vector<Watched> watched_;
  std::atomic<int> inodeMarks_{0};

  std::vector<std::thread> readers_;
  std::thread notifier_;

  // Ignore marks set on clean files, by device and inode, with the handle to find them again.
  std::mutex ignoresMutex_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<unsigned char>> ignores_;

  // A process's exec in progress: the image it had when its first exec event came.
  std::mutex execMutex_;
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> execs_;
};

}  // namespace qdapifsm
