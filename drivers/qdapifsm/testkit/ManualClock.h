// A driver clock that moves only when the test tells it to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "drivers/qdapifsm/ApClock.h"

namespace qdapifsm {

// Waiters notice a move within a few milliseconds.
class ManualClock : public ApClock {
 public:
  std::int64_t NowMs() override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineMs,
                 const std::function<bool()>& ready) override;
  void Advance(std::int64_t ms);
  // How many threads wait on this clock now.
  int Waiters() const;
  // Waits (real time, at most hwtest::kWaitLimit) until every thread waiting on this clock has looked at
  // the time it shows now and chosen to wait on: what none did by then, none does before
  // the clock moves again. False on time-out.
  bool Settle();

 private:
  std::atomic<std::int64_t> now_{1000000};
  std::atomic<int> waiters_{0};
  std::mutex seenMutex_;
  std::condition_variable looked_;
  std::list<std::int64_t> seen_;  // per waiter, the time it last chose to wait on
};

}  // namespace qdapifsm
