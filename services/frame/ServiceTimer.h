// Periodic timers of the services (the weekly scan check, the automatic update) over an
// injectable clock: the host's in a service, one a test moves by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace svcframe {

class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // Milliseconds since 1970-01-01 UTC (the platform's clock, which tests may fix).
  virtual std::int64_t Now() = 0;
  // Waits on cv under lock until stop() or until the clock reads deadline. Whoever makes
  // stop() true notifies cv.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                         const std::function<bool()>& stop) = 0;
};

// The host's clock.
TimerClock& HostTimerClock();

// An auto-reset periodic timer: the first signal after firstDelay, then every period.
// Wait blocks for the next signal; Cancel wakes every waiter for good.
class PeriodicTimer {
 public:
  PeriodicTimer(TimerClock& clock, std::int64_t firstDelayMs, std::int64_t periodMs);
  // True at the signal, false once cancelled.
  bool Wait();
  void Cancel();

 private:
  TimerClock& clock_;
  const std::int64_t period_;
  std::int64_t due_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

}  // namespace svcframe
