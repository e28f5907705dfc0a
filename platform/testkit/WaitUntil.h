// A test's wait for another thread or process: always bounded, so that a wake-up that never
// comes fails the case (the caller says what it waited for) instead of hanging the run.
#pragma once

#include <chrono>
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

}  // namespace hwtest
