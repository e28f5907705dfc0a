#include "drivers/qdapifsm/ApClock.h"

#include <chrono>

namespace qdapifsm {

namespace {

class HostClock : public ApClock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineMs,
                 const std::function<bool()>& ready) override {
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs));
    return cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

ApClock& SteadyClock() {
  static HostClock clock;
  return clock;
}

std::int64_t ManualClock::NowMs() { return now_.load(); }

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineMs,
                            const std::function<bool()>& ready) {
  ++waiters_;
  while (!ready() && now_.load() < deadlineMs) cv.wait_for(lock, std::chrono::milliseconds(2));
  --waiters_;
  return ready();
}

void ManualClock::Advance(std::int64_t ms) { now_ += ms; }

int ManualClock::Waiters() const { return waiters_.load(); }

}  // namespace qdapifsm
