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

}  // namespace qdapifsm
