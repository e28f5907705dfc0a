// A test's wait for another thread or process: always bounded, so that a wake-up that never
// comes fails the case (the caller says what it waited for) instead of hanging the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace hwtest {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20);

// Polls done() until it holds; false when the limit passes first.
template <class Done>
[[nodiscard]] bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Waits for a future whose task still refers to the caller's frame. Returning without it
// would leave that task to run on freed memory, so past the limit the test program says
// what it waited for and ends.
template <class Future>
void WaitOrAbort(Future& future, const char* what, std::chrono::milliseconds limit = kWaitLimit) {
  if (future.wait_for(limit) == std::future_status::ready) return;
  std::fprintf(stderr, "waited %lld ms in vain for %s\n", static_cast<long long>(limit.count()), what);
  std::abort();
}

}  // namespace hwtest
