/*
 * Lets a test move time by hand while timers wait on it. The time is the platform's fixed clock,
 * which the constructor sets and the destructor releases. Each waiter polls it and notes in seen_
 * the time at which it last chose to keep waiting; Settle reads those notes to learn that the
 * waiters have caught up.
 */
#include "services/frame/testkit/ManualTimerClock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/testkit/WaitUntil.h"

namespace svcframe {

ManualTimerClock::ManualTimerClock(std::int64_t start) { platform::SetFixedClock(start); }
ManualTimerClock::~ManualTimerClock() { platform::SetFixedClock(std::nullopt); }
std::int64_t ManualTimerClock::Now() { return platform::NowUnixMillis(); }

void ManualTimerClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                                 const std::function<bool()>& stop) {
  std::list<std::int64_t>::iterator seen;
  {
    std::lock_guard<std::mutex> guard(seenMutex_);
    // The lowest value stands for "has not looked yet", so Settle does not take a new waiter for
    // one that has caught up. A list keeps this iterator valid while other waiters come and go.
    seen = seen_.insert(seen_.end(), std::numeric_limits<std::int64_t>::min());
  }
  for (;;) {
    const std::int64_t now = Now();
    if (stop() || now >= deadline) break;
    {
      std::lock_guard<std::mutex> guard(seenMutex_);
      *seen = now;
    }
    looked_.notify_all();
    // The test moves the time without notifying cv: look again shortly.
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> guard(seenMutex_);
    seen_.erase(seen);
  }
  // The number of waiters has changed, so Settle must look again.
  looked_.notify_all();
}

void ManualTimerClock::Advance(std::int64_t milliseconds) { platform::SetFixedClock(Now() + milliseconds); }
void ManualTimerClock::Set(std::int64_t unixMillis) { platform::SetFixedClock(unixMillis); }

bool ManualTimerClock::Settle(std::size_t waiters) {
  std::unique_lock<std::mutex> guard(seenMutex_);
  // After a move from 1000 to 1500, a note of 1000 holds Settle back until that waiter writes 1500
  // or leaves. With waiters 0 and nobody waiting it succeeds at once.
  return looked_.wait_for(guard, hwtest::kWaitLimit, [this, waiters] {
    const std::int64_t now = Now();
    return seen_.size() >= waiters &&
           std::all_of(seen_.begin(), seen_.end(), [now](std::int64_t seen) { return seen >= now; });
  });
}

}  // namespace svcframe
