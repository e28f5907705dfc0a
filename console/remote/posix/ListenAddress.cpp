#include "console/remote/ListenAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "console/remote/PolicyGate.h"
#include "console/remote/PolicyUpdateTCPServer.h"
#include "platform/network.h"
#include "platform/posix/unique_fd.h"

namespace hwremote {

std::string LocalAddressFacing(std::string_view host) {
  const std::vector<std::string> addresses = platform::ResolveHostIPv4(host);
  if (addresses.empty()) return {};
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kPolicyPort);
  if (::inet_pton(AF_INET, addresses.front().c_str(), &remote.sin_addr) != 1) return {};
  // Connecting a datagram socket sends nothing: it only asks the routing table.
  const platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) return {};
  sockaddr_in local{};
  socklen_t length = sizeof local;
  const bool routed = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0;
  char dotted[INET_ADDRSTRLEN] = {};
  if (!routed || ::inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted) == nullptr) return {};
  return dotted;
}

std::string ListenAddressFacingServer() {
  const std::string host = ManagementServerHost(false);
  return host.empty() ? std::string() : LocalAddressFacing(host);
}

}  // namespace hwremote
