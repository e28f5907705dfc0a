// A loopback TCP port for a test's listener: the listener binds only the port it is given,
// so the test asks the kernel for one nobody holds now. Another program may take it before
// the listener binds; ListenOnAFreePort tries again with a new one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/posix/unique_fd.h"

namespace hwremote::testing {

// 0 when the kernel gives none.
inline int FreeLoopbackPort() {
  const platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!probe || ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

// listen(port) with free ports until one is bound: true when listen succeeded.
template <typename Listen>
bool ListenOnAFreePort(Listen listen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (const int port = FreeLoopbackPort(); port != 0 && listen(port)) return true;
  }
  return false;
}

}  // namespace hwremote::testing
