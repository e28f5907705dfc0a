/*
 * Turns a clock into a repeating signal: Wait sleeps on the clock until due_, and Cancel uses the
 * same mutex and condition variable to end that sleep early.
 */
#include "services/frame/ServiceTimer.h"

#include <chrono>

#include "platform/clock.h"

namespace svcframe {
namespace {

class HostClock final : public TimerClock {
 public:
  std::int64_t Now() override { return platform::NowUnixMillis(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& stop) override {
    // The time left is worked out again after each wake-up, since wait_for may return early.
    for (std::int64_t left = deadline - Now(); !stop() && left > 0; left = deadline - Now()) {
      cv.wait_for(lock, std::chrono::milliseconds(left));
    }
  }
};

}  // namespace

TimerClock& HostTimerClock() {
  static HostClock clock;
  return clock;
}

// A period of 0 or less becomes 1, because Wait divides by it.
PeriodicTimer::PeriodicTimer(TimerClock& clock, std::int64_t firstDelayMs, std::int64_t periodMs)
    : clock_(clock), period_(periodMs > 0 ? periodMs : 1), due_(clock.Now() + firstDelayMs) {}

bool PeriodicTimer::Wait() {
  std::unique_lock lock(mutex_);
  clock_.WaitUntil(lock, changed_, due_, [this] { return cancelled_; });
  if (cancelled_) return false;
  // Signals missed meanwhile fold into one, as an auto-reset timer's do.
  const std::int64_t now = clock_.Now();
  // Moves due_ past now: with due_ 1000, a period of 100 and now 1250, 250 / 100 + 1 is 3 and due_
  // becomes 1300.
  due_ += period_ * ((now - due_) / period_ + 1);
  return true;
}

void PeriodicTimer::Cancel() {
  std::lock_guard lock(mutex_);
  // Set under the mutex, so a waiter cannot check the flag and then sleep through the
  // notification.
  cancelled_ = true;
  changed_.notify_all();
}

}  // namespace svcframe
