// The driver's clock, injected so tests can move time by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qdapifsm {

class ApClock {
 public:
  virtual ~ApClock() = default;
  // Milliseconds on a clock that never goes back.
  virtual std::int64_t NowMs() = 0;
  // Waits on cv, with lock held, until ready() or until the clock reaches deadlineMs;
  // returns ready(). Whoever makes ready() true notifies cv.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineMs,
                         const std::function<bool()>& ready) = 0;
};

// The host's monotonic clock.
ApClock& SteadyClock();

}  // namespace qdapifsm
