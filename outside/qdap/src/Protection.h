// The library's one protection: its configuration (monitors, extensions, allowed
// processes, callbacks), kept across stops, and while started the connection to the
// filter: the port, with threads that decide each notification, or, when this library
// hosts the filter itself, calls in which the thread that read the kernel's event decides
// it. The answer comes first; the quarantine and the host's callbacks after it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/qdapifsm/posix/ApPortClient.h"
#include "outside/qdap/include/Qdap.h"
#include "outside/qdap/src/FilterHost.h"
#include "outside/qdap/src/JudgedFile.h"
#include "outside/qdap/src/QuarantineBound.h"

namespace qdap {

// Threads deciding notifications; each holds its own engine context.
inline constexpr int kDecisionThreads = 4;
// The quarantine source recorded for files real-time protection quarantines.
inline constexpr std::int32_t kRealTimeSource = 2;

struct Monitor {
  bool active = false;
  std::array<std::uint32_t, 7> actions{};  // by finding kind 1..6; 0 allows
};

// What is done about a finding once the operation has its answer.
struct FollowUp {
  std::uint32_t monitorId = 0;
  std::uint32_t kind = 0;
  std::uint32_t processId = 0;
  std::uint32_t threatId = 0;
  std::uint32_t action = 0;
  bool process = false;   // a process start (the object is the image)
  bool refused = false;   // the operation was refused
  std::u16string object;  // the file or image, as a drive path
  std::u16string image;   // the image of the process whose operation it was
  // That process's user, as the filter read it when the event came (else read while the
  // process waited for the verdict): it may end before the finding is followed up.
  std::optional<std::uint32_t> user;
  // The file judged, where its descriptor was held: a quarantine acts on it alone.
  std::shared_ptr<const JudgedFile> judged;
  // The report record over these texts (valid while this lives).
  QdapReportRecord Record() const;
};

class Protection {
 public:
  static Protection& Instance();
  ~Protection();

  std::uint32_t Start();
  void Stop();
  bool Started() const { return started_.load(); }
  // QDAP_STATE_*: a filter of another process says nothing of its mounts, so it is whole.
  // Partial while the last object asked about could not be judged; stopped when the filter
  // this library hosts lost its marks.
  std::uint32_t State();
  // Operations refused because their object could not be judged, since the library loaded.
  std::uint64_t Unjudged() const { return unjudged_.load(); }

  void SetPrompt(QdapPromptCallback callback) { prompt_ = callback; }
  void SetNotify(QdapNotifyCallback callback) { notify_ = callback; }
  void SetReport(QdapReportCallback callback) { report_ = callback; }
  void SetLogger(QdapLoggerCallback callback) { logger_ = callback; }
  void SetMonitorActive(std::uint32_t id, bool active);
  void SetMonitorAction(std::uint32_t id, std::uint32_t kind, std::uint32_t action);
  void AddAllowedPid(std::uint32_t pid);
  void RemoveAllAllowedPids();
  bool SetExtensionList(std::vector<std::u16string> extensions);
  void ClearCache();

 private:
  // Notifications straight from a filter this library hosts.
  class InProcessClient : public qdapifsm::ApPortChannel {
   public:
    explicit InProcessClient(Protection& protection) : protection_(protection) {}
    qdapifsm::NTSTATUS Send(const void* data, std::size_t size, qdapifsm::ApPortReply* reply,
                            std::int64_t deadlineMs) override;

   private:
    Protection& protection_;
  };

  bool Command(std::uint32_t code, std::uint64_t argument = 0, std::uint8_t enable = 0);
  qdapifsm::NTSTATUS ToFilter(const void* input, std::size_t inputLength);
  bool SendExtensions();
  bool SendMonitors();
  bool SendAllowedPids();
  void DecideLoop();
  // The answer to one notification (its bytes as the filter sent them), awaited by the
  // operation or told after the fact; a finding to follow up goes to followUp.
  qdapifsm::ApPortReply Decide(const std::uint8_t* notification, std::size_t size, bool awaited,
                               std::optional<FollowUp>& followUp);
  // An object the engine gave no verdict on: refused, counted, and a line (at most one a
  // second) with the file and the reason the engine left.
  void Unjudged(const std::string& path, bool process);
  void StopLocked();
  void Follow(const FollowUp& followUp);
  void FollowLoop();
  void StopFollowing();
  std::optional<Monitor> MonitorOf(std::uint32_t id);
  void Log(std::uint32_t level, const std::string& line);

  std::mutex mutex_;  // start, stop, the configuration and the commands
  // The monitors, also read by the deciding threads (which Stop waits for under mutex_).
  std::mutex monitorsMutex_;
  std::map<std::uint32_t, Monitor> monitors_;
  std::vector<std::uint32_t> allowedPids_;
  std::optional<std::vector<std::u16string>> extensions_;

  std::atomic<QdapPromptCallback> prompt_{nullptr};
  std::atomic<QdapNotifyCallback> notify_{nullptr};
  std::atomic<QdapReportCallback> report_{nullptr};
  std::atomic<QdapLoggerCallback> logger_{nullptr};

  std::atomic<bool> started_{false};
  std::atomic<bool> judging_{true};  // the last object asked about was judged
  std::atomic<std::uint64_t> unjudged_{0};
  std::atomic<std::int64_t> lastUnjudgedLine_{0};
  QuarantineBound quarantineBound_;  // restarted at each start
  // The process and object of the last finding quarantined: the same act reported again
  // once its file is gone (a write's close seen by two watches) adds no second line.
  std::mutex takenMutex_;
  std::pair<std::uint32_t, std::u16string> taken_;
  std::unique_ptr<FilterHost> host_;
  std::unique_ptr<qdapifsm::ApPortClient> port_;
  std::vector<std::thread> threads_;
  InProcessClient inProcess_{*this};

  // Findings of notifications decided in the filter's threads, followed up here.
  std::mutex followMutex_;
  std::condition_variable followChanged_;
  std::deque<FollowUp> followUps_;
  bool followStop_ = false;
  std::thread follower_;
};

// "e1\dir\a.exe" on volume "C:" is "C:\dir\a.exe"; a path without a separator gives "".
std::string WindowsPathOf(const std::string& volume, const std::string& pathForm);

}  // namespace qdap
