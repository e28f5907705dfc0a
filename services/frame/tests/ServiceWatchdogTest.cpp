// The watchdog's messages as the service manager receives them, on a socket of the test's.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/posix/unique_fd.h"
#include "services/frame/ServiceWatchdog.h"

namespace svcframe {
namespace {

using namespace std::chrono_literals;

// A manager's notification socket: abstract, or a file in a folder of its own.
class Manager {
 public:
  explicit Manager(bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (abstract) {
      // '@' is the written form of an abstract name's leading NUL. The pid keeps test processes
      // running side by side from binding the same name.
      path_ = "@hw-watchdog-" + std::to_string(getpid());
    } else {
      char folder[] = "/tmp/hw-watchdog-XXXXXX";
      folder_ = mkdtemp(folder) != nullptr ? folder : "";
      path_ = folder_ + "/notify";
    }
    std::memcpy(address.sun_path, path_.data(), path_.size());
    // Only the address gets the NUL; path_ keeps its '@', the form handed to the watchdog.
    if (abstract) address.sun_path[0] = '\0';
    fd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The length covers just the path's bytes. In an abstract name every byte counted is part of
    // the name, so passing the whole structure would bind one padded with NULs, which a sender
    // using the short name would not reach.
    bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size()));
  }
  ~Manager() {
    // An abstract name leaves no file and goes with its socket. For the other kind the socket file
    // goes first, as rmdir takes only an empty folder.
    if (!folder_.empty()) {
      unlink(path_.c_str());
      rmdir(folder_.c_str());
    }
  }
  const std::string& Path() const { return path_; }
  // The next message within the wait, or "" when none came.
  std::string Next(std::chrono::milliseconds wait) {
    pollfd entry{fd_.get(), POLLIN, 0};
    // A wait of 0 only looks at what is already queued.
    if (poll(&entry, 1, static_cast<int>(wait.count())) != 1) return "";
    char buffer[256];
    const ssize_t got = recv(fd_.get(), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

 private:
  std::string folder_, path_;
  platform::UniqueFd fd_;
};

TEST(ServiceWatchdogTest, TellsTheManagerAtAQuarterOfTheIntervalUntilItEnds) {
  for (const bool abstract : {true, false}) {
    Manager manager(abstract);
    {
      // The inner scope ends the watchdog while the manager's socket is still bound, so anything
      // sent afterwards would be seen.
      const ServiceWatchdog watchdog(WatchdogRequest{manager.Path(), 400ms});
      // The first at once, then one every 100 ms: three within a whole interval.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.Next(400ms), "WATCHDOG=1") << abstract << " " << i;
    }
    // Messages queued before the end are legitimate; they are drained so the next check sees only
    // later ones.
    while (!manager.Next(0ms).empty()) {
    }
    // 300 ms is three beats of 100 ms, long enough to hear a sender that is still running.
    EXPECT_EQ(manager.Next(300ms), "") << "told after it ended";
  }
}

TEST(ServiceWatchdogTest, TheRequestIsTheManagersForThisProcessOnly) {
  const struct {
    const char* socket;
    const char* usec;
    // A null pid leaves the variable unset, and the request then counts for this process too.
    const char* pid;       // "self" for this process
    long long intervalMs;  // -1: no request
  } cases[] = {
      {"/run/notify", "4000000", nullptr, 4000},
      {"@notify", "4000000", "self", 4000},
      {"/run/notify", "4000000", "1", -1},  // another process's
      {"/run/notify", nullptr, nullptr, -1},
      {"/run/notify", "0", nullptr, -1},
      {"/run/notify", "4s", nullptr, -1},
      {nullptr, "4000000", nullptr, -1},
      {"", "4000000", nullptr, -1},
  };
  const std::string self = std::to_string(getpid());
  for (const auto& c : cases) {
    // Each case sets or clears all three variables, so nothing carries over from the case before.
    // Null must mean unset, because an empty socket name is a case of its own.
    const auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    };
    set("NOTIFY_SOCKET", c.socket);
    set("WATCHDOG_USEC", c.usec);
    set("WATCHDOG_PID", c.pid != nullptr && std::strcmp(c.pid, "self") == 0 ? self.c_str() : c.pid);
    const std::optional<WatchdogRequest> request = RequestedWatchdog();
    const std::string label =
        std::string(c.socket ? c.socket : "-") + " " + (c.usec ? c.usec : "-") + " " + (c.pid ? c.pid : "-");
    if (c.intervalMs < 0) {
      EXPECT_FALSE(request) << label;
    } else {
      // Fatal, unlike the other checks, because the next lines dereference the request.
      ASSERT_TRUE(request) << label;
      EXPECT_EQ(request->socketPath, c.socket) << label;
      // The variable is in microseconds and the interval in milliseconds: 4000000 becomes 4000.
      EXPECT_EQ(request->interval.count(), c.intervalMs) << label;
    }
  }
  // The environment belongs to the whole process, so tests run later would otherwise inherit the
  // last case.
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
}

}  // namespace
}  // namespace svcframe
