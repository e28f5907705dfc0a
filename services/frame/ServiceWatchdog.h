// The service manager's watchdog. While the manager asks for it, a thread tells it every
// quarter of the interval that the process still runs. A process stopped whole tells it
// nothing, and the manager ends it: so a stopped protection service no longer holds every
// open it was asked about, since the kernel lets them go when its process dies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace svcframe {

struct WatchdogRequest {
  std::string socketPath;  // the manager's notification socket; "@name" is abstract
  std::chrono::milliseconds interval{0};
};

// The request the manager made of this process (NOTIFY_SOCKET, WATCHDOG_USEC, and
// WATCHDOG_PID when it names this process); none when it made none.
std::optional<WatchdogRequest> RequestedWatchdog();

class ServiceWatchdog {
 public:
  // Tells the manager nothing without a request.
  explicit ServiceWatchdog(std::optional<WatchdogRequest> request);
  ~ServiceWatchdog();
  ServiceWatchdog(const ServiceWatchdog&) = delete;
  ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

 private:
  void Loop(WatchdogRequest request);

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace svcframe
