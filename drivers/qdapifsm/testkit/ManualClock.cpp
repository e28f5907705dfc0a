#include "drivers/qdapifsm/testkit/ManualClock.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/testkit/WaitUntil.h"

namespace qdapifsm {

std::int64_t ManualClock::NowMs() { return now_.load(); }

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineMs,
                            const std::function<bool()>& ready) {
  ++waiters_;
  std::list<std::int64_t>::iterator seen;
  {
    std::lock_guard<std::mutex> guard(seenMutex_);
    seen = seen_.insert(seen_.end(), std::numeric_limits<std::int64_t>::min());
  }
  for (;;) {
    const std::int64_t now = now_.load();
    if (ready() || now >= deadlineMs) break;
    {
      std::lock_guard<std::mutex> guard(seenMutex_);
      *seen = now;
    }
    looked_.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(2));
  }
  {
    std::lock_guard<std::mutex> guard(seenMutex_);
    seen_.erase(seen);
  }
  looked_.notify_all();
  --waiters_;
  return ready();
}

void ManualClock::Advance(std::int64_t ms) { now_ += ms; }

int ManualClock::Waiters() const { return waiters_.load(); }

bool ManualClock::Settle() {
  std::unique_lock<std::mutex> guard(seenMutex_);
  return looked_.wait_for(guard, hwtest::kWaitLimit, [this] {
    const std::int64_t now = now_.load();
    return std::all_of(seen_.begin(), seen_.end(), [now](std::int64_t seen) { return seen >= now; });
  });
}

}  // namespace qdapifsm
