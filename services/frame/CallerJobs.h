// Slow work a caller starts (a quarantine or restore of a big file, a purge) runs off the
// loop's thread, so that the service keeps answering everyone else meanwhile: each job has
// a thread of its own, and what it hands back (the bus answer) runs on the loop. Work is
// bounded per caller: one job per user at a time, and a few in all; beyond that a start
// is refused and the caller told at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace svcframe {

class BusLoop;

inline constexpr std::size_t kMaxCallerJobs = 4;
// The error of a start refused because the caller's job (or too many jobs) runs.
inline constexpr const char* kCallerBusyError = "org.harrowind.Error.CallerBusy";

class CallerJobs {
 public:
  enum class Start { kStarted, kCallerBusy, kFull, kStopping };

  explicit CallerJobs(BusLoop& loop, std::size_t limit = kMaxCallerJobs);
  // Waits for every job (Stop).
  ~CallerJobs();
  CallerJobs(const CallerJobs&) = delete;
  CallerJobs& operator=(const CallerJobs&) = delete;

  // Runs work on its own thread for the user; the function it returns is posted to the
  // loop (it must not throw; work's exceptions are caught and end the job with nothing
  // posted). The user counts as free again before its answer is posted, so a caller that
  // calls again on the answer is not refused.
  Start Run(uid_t caller, std::function<std::function<void()>()> work);
  // The refusal's text for a bus error.
  static std::string Refusal(Start why);
  // True while a job runs.
  bool Busy() const;
  // Refuses new jobs and waits for the running ones.
  void Stop();

 private:
  struct Job {
    std::thread thread;
    bool done = false;
  };
  void Reap(std::unique_lock<std::mutex>& lock);

  BusLoop& loop_;
  std::size_t limit_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::set<uid_t> running_;
  std::list<std::shared_ptr<Job>> jobs_;
};

}  // namespace svcframe
