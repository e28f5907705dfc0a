// The update control's logic: the automatic-update timer, manual runs, applies of a chosen
// file, their update records and events. One run at a time: an automatic signal during a
// run is dropped, a manual start during one gets only the deferred event, and an apply
// waits its turn, for a bounded time, one apply per caller at a time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "services/frame/ServiceTimer.h"
#include "services/update/UpdateEvents.h"
#include "services/update/UpdateHost.h"
#include "services/update/UpdateSettings.h"

namespace updsvc {

inline constexpr const char* kGlobalServersSource = "Harrowind Global Servers";
inline constexpr const char* kManualSource = "Manual";
// How long an apply waits for the running update before it gives up (a download may run
// for hours; a waiting apply should not).
inline constexpr std::chrono::milliseconds kApplyWait = std::chrono::minutes(10);

// What a run or an apply came to, for its record and its journal line.
struct UpdateOutcome {
  enum class Kind { kApplied, kNothingNewer, kFailed };
  Kind kind = Kind::kFailed;
  std::string source;   // the record's source text
  std::string address;  // where the update came from: the server's address, the file
  std::string reason;   // why it failed
};

class CHwUpdateScheduler {
 public:
  CHwUpdateScheduler(IUpdateHost& host, IUpdateEvents& events, svcframe::TimerClock& clock = svcframe::HostTimerClock(),
                     std::chrono::milliseconds applyWait = kApplyWait);
  ~CHwUpdateScheduler();
  CHwUpdateScheduler(const CHwUpdateScheduler&) = delete;
  CHwUpdateScheduler& operator=(const CHwUpdateScheduler&) = delete;

  // Reads the settings and (re)arms the timer: the first automatic run one full period
  // later; idle when automatic updates are off. A running download is asked to stop.
  void Arm();
  // A manual run on its own thread; while a run goes on, once that run has ended (starts
  // meanwhile are one). During a reported scan only the deferred event and a notice.
  void Start();
  // Asks the running download to stop at its next progress call.
  void Stop() { cancel_ = true; }
  void SetScanRunning(bool running) { scanRunning_ = running; }
  bool IsAutomaticUpdateRunning() const { return automaticRun_; }
  // Applies the file on its own thread once no other run goes on; after the apply wait
  // without a turn it is recorded as a failed manual update. False, and nothing started,
  // while an apply of the same caller has not ended: a caller holds at most one thread.
  [[nodiscard]] bool ApplyUpdate(const std::string& path, uid_t caller);
  void GetUpdateVersion(std::string& version, std::string& releaseDate);
  // Ends the timer and waits for every run's thread (the service stops).
  void Shutdown();

  bool Armed() const { return timerThread_.joinable(); }
  // True while a run goes on (work that keeps a local server alive).
  bool Busy() const;

 private:
  enum class RunKind { kAutomatic, kManual };
  void TimerThreadProc();
  void Run(RunKind kind);
  [[nodiscard]] bool UpdateFromGlobalServer(const UpdateSettings& settings);
  [[nodiscard]] bool UpdateFromLocalServer(const UpdateSettings& settings);
  int Progress(const std::string& version, int status, long total, long soFar);
  // A run that is not automatic failed before any download library ran.
  void FailBeforeDownload(const char* reason);
  void WriteUpdateRecord(const UpdateOutcome& outcome);
  static const char* RecordStatus(UpdateOutcome::Kind kind);
  // A call that succeeded applied something only when the definitions version moved.
  UpdateOutcome::Kind Judge(bool succeeded, const std::string& versionBefore);
  // Why the running download failed, from how far it got.
  const char* RunFailureReason() const;
  // The reason the download library or the engine left on this thread, else otherwise.
  static std::string FailureReason(const std::string& otherwise);
  void DisarmTimer();
  // Takes the one run slot; false when a run holds it after waiting up to wait, or when
  // the service stops.
  [[nodiscard]] bool TakeRun(std::chrono::milliseconds wait);
  bool ShuttingDown() const;
  // Frees the run slot, or hands it to a start that waited for it.
  void ReleaseRun();
  // A manual run on a new thread, for a caller that holds the run slot.
  void StartManualRun();
  // Runs body on a new thread; false once the service stops.
  [[nodiscard]] bool Spawn(std::function<void()> body);

  IUpdateHost& host_;
  IUpdateEvents& events_;
  svcframe::TimerClock& clock_;
  const std::chrono::milliseconds applyWait_;

  std::unique_ptr<svcframe::PeriodicTimer> timer_;
  std::thread timerThread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> automatic_{true};
  std::atomic<bool> automaticRun_{false};
  std::atomic<bool> scanRunning_{false};
  // How far the running download got, for the reason of a failure.
  std::atomic<bool> runOffered_{false};
  std::atomic<bool> runApplying_{false};

  std::mutex recordMutex_;  // an apply that gave up writes its record beside a run's
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;       // one run at a time
  bool startPending_ = false;  // a start waits for the running run
  bool shuttingDown_ = false;
  std::set<uid_t> applying_;  // callers whose apply has not ended
  struct RunThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<RunThread> threads_;  // manual and apply runs; joined once done
};

}  // namespace updsvc
