// Whether a TCP connection comes from this machine, and who holds its other end: a local
// user could otherwise speak for the management server.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string_view>

namespace hwremote {

struct PeerOrigin {
  enum class Kind {
    kRemote,        // another machine
    kLocal,         // this machine; uid holds the owner of the peer's socket
    kLocalUnknown,  // this machine, but its socket is gone or no longer held by a process
  };
  Kind kind = Kind::kRemote;
  unsigned uid = 0;
};

// Looks the peer's end of the accepted connection (peer -> local) up in the system's TCP
// tables (/proc/net/tcp and tcp6, the latter for IPv4-mapped sockets).
PeerOrigin FindPeerOrigin(const sockaddr_in& peer, const sockaddr_in& local);

// The owner of the socket whose local end is peer and remote end local, from the text of
// one TCP table; none when the table has no such socket. An orphaned socket (inode 0),
// whose process has let go of it, has no owner to tell: kLocalUnknown.
std::optional<PeerOrigin> FindInTcpTable(std::string_view table, bool ipv6, const sockaddr_in& peer,
                                         const sockaddr_in& local);

}  // namespace hwremote
