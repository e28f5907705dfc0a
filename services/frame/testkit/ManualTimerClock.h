// A timer clock the test moves by hand, and a wait until every timer has seen the move.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "services/frame/ServiceTimer.h"

namespace svcframe {

// Reads the platform's fixed clock, and Advance moves both.
class ManualTimerClock final : public TimerClock {
 public:
  explicit ManualTimerClock(std::int64_t start);
  ~ManualTimerClock() override;
  std::int64_t Now() override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& stop) override;
  void Advance(std::int64_t milliseconds);
  void Set(std::int64_t unixMillis);
  // Waits (real time, at most hwtest::kWaitLimit) until at least `waiters` threads wait on this clock and
  // each has looked at the time it shows now and chosen to wait on: what none did by then,
  // none does before the clock moves again. False on time-out.
  bool Settle(std::size_t waiters);

 private:
  std::mutex seenMutex_;
  std::condition_variable looked_;
  std::list<std::int64_t> seen_;  // per waiter, the time it last chose to wait on
};

}  // namespace svcframe
