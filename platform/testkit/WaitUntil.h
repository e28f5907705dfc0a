// A test's wait for another thread or process: always bounded, so that a wake-up that never
// comes fails the case (the caller says what it waited for) instead of hanging the run.
//
// Every bound a test kit or a test waits with comes from Bound(): a length that holds on a
// plain build on a busy machine, stretched by the build's factor. The bounds only cap a wait
// for an event, so they may be generous: a quiet run never waits them out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace hwtest {

// How many times slower the code under test runs on this build. ThreadSanitizer makes a
// threaded program five to fifteen times slower, AddressSanitizer two to three times; a test's
// helpers (Python, dbus-daemon, the services it starts) are built the same way or wait on them.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildFactor = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildFactor = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kBuildFactor = 10;
#elif __has_feature(address_sanitizer)
inline constexpr int kBuildFactor = 3;
#else
inline constexpr int kBuildFactor = 1;
#endif
#else
inline constexpr int kBuildFactor = 1;
#endif

// The bound for a wait whose event comes within base on a plain build, on a machine that
// other work keeps busy: base stretched by the build's factor.
constexpr std::chrono::milliseconds Bound(std::chrono::milliseconds base) { return base * kBuildFactor; }

// A thread's or a service's next step (a wake-up, a task run on a loop, a line written): it
// takes milliseconds alone; 20 s is that with room for a machine loaded several times over.
inline constexpr std::chrono::milliseconds kWaitLimit = Bound(std::chrono::seconds(20));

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
