// A network namespace of the process's own for live runs: loopback up at a 16 KB MTU and
// an NFQUEUE rule on its OUTPUT chain. Used by the live tests and the benchmark.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "drivers/qdtis/posix/TisNfqueueSource.h"

namespace qdtis::testing {

// The queue hands over at most 65531 bytes of a packet; loopback's own MTU makes larger
// ones, which an inspected connection cannot pass.
inline constexpr int kLoopbackMtu = 16384;

// Enters the namespace once per process, in the calling thread (threads started later
// share it); the reason it could not, or empty.
inline std::string EnterNamespace() {
  static const std::string reason = []() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) {
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0) &&
                    (request.ifr_mtu = kLoopbackMtu, ::ioctl(fd, SIOCSIFMTU, &request) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) return "cannot bring loopback up in the namespace";
    return {};
  }();
  return reason;
}

// Queues the namespace's loopback traffic of a protocol ("tcp", "udp" or a number) to
// queue, except the source's own packets.
inline bool AddQueueRule(unsigned queue, const char* protocol = "tcp") {
  char rule[240];
  std::snprintf(rule, sizeof rule,
                "iptables -w -A OUTPUT -o lo -p %s -m mark ! --mark 0x%x -j NFQUEUE --queue-num %u --queue-bypass "
                ">/dev/null 2>&1",
                protocol, kTisOwnPacketMark, queue);
  return std::system(rule) == 0;
}

inline void RemoveQueueRules() { std::system("iptables -w -F OUTPUT >/dev/null 2>&1"); }

}  // namespace qdtis::testing
