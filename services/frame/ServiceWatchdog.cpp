/*
 * Reads the service manager's watchdog request from the environment and answers it from a thread.
 * RequestedWatchdog yields a request or nothing, the constructor starts Loop only for a usable
 * one, and Loop sends datagrams through Notify until the destructor sets stop_. mutex_ guards
 * stop_, and stopped_ cuts the wait short.
 */
#include "services/frame/ServiceWatchdog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/posix/unique_fd.h"

namespace svcframe {

namespace {

// Accepts only a whole positive decimal number: "12" gives 12, while "12s", "0" and "-3" give
// nothing.
std::optional<long long> Number(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  long long value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value <= 0) return std::nullopt;
  return value;
}

bool Notify(int fd, const std::string& socketPath, std::string_view message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // A leading '@' becomes the null byte that marks an abstract socket name. Every byte of such a
  // name counts, so the length below includes no terminator: "@bus" adds 4 to the offset of
  // sun_path.
  if (socketPath[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
  return sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                length) == static_cast<ssize_t>(message.size());
}

}  // namespace

std::optional<WatchdogRequest> RequestedWatchdog() {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  const std::optional<long long> usec = Number(std::getenv("WATCHDOG_USEC"));
  if (socketPath == nullptr || *socketPath == '\0' || !usec) return std::nullopt;
  // Set for the main process only: a child that inherited it is not watched.
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid != nullptr && Number(pid) != getpid()) return std::nullopt;
  // Microseconds are cut to milliseconds: 30000000 becomes 30000, and anything under 1000 becomes
  // 0, which the constructor treats as no request.
  return WatchdogRequest{socketPath, std::chrono::milliseconds(*usec / 1000)};
}

ServiceWatchdog::ServiceWatchdog(std::optional<WatchdogRequest> request) {
  if (request && !request->socketPath.empty() && request->interval.count() > 0) {
    thread_ = std::thread(&ServiceWatchdog::Loop, this, std::move(*request));
  }
}

ServiceWatchdog::~ServiceWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  // Joining here keeps the mutex and condition variable alive until Loop has left them.
  if (thread_.joinable()) thread_.join();
}

void ServiceWatchdog::Loop(WatchdogRequest request) {
  const platform::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  bool told = false;
  std::unique_lock lock(mutex_);
  // The first message goes out at once and the next after a quarter of the interval, 7500 ms for
  // 30000; setting stop_ ends the wait without another message.
  do {
    if (fd && Notify(fd.get(), request.socketPath, "WATCHDOG=1")) {
      told = false;
    } else if (!told) {
      // Told once per failing spell: the manager will end the service meanwhile.
      platform::OutputDebugString("The service manager's watchdog cannot be reached: " +
                                  std::string(std::strerror(errno)));
      told = true;
    }
  } while (!stopped_.wait_for(lock, request.interval / 4, [this] { return stop_; }));
}

}  // namespace svcframe
