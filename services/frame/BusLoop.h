// The service's message loop: one thread serves every bus message, runs the tasks other
// threads post (signals are emitted only here), ends on Quit, on SIGTERM or SIGINT, or,
// for a local server, once it has been idle for the shutdown delay.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/posix/unique_fd.h"

namespace sdbus {
class IConnection;
}

namespace svcframe {

class BusLoop {
 public:
  enum class Exit { kQuit, kStopSignal, kIdle };

  // Call in main before any thread starts: SIGTERM and SIGINT then reach the loop only.
  static void BlockStopSignals();

  explicit BusLoop(sdbus::IConnection& connection);
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Any thread: runs the task on the loop's thread, in posting order. Tasks still queued
  // when the loop ends are dropped.
  void Post(std::function<void()> task);
  // Any thread: ends Run.
  void Quit();
  // Run ends once idle() has answered true for the whole delay (asked on the loop thread
  // at every wake and at least four times a second).
  void SetIdleExit(std::function<bool()> idle, std::chrono::milliseconds delay);

  Exit Run();

 private:
  void Wake();
  bool RunPosted();

  sdbus::IConnection& connection_;
  platform::UniqueFd wakeFd_;
  platform::UniqueFd signalFd_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::function<bool()> idle_;
  std::chrono::milliseconds idleDelay_{0};
};

}  // namespace svcframe
