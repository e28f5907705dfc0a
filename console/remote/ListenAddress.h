// Where the listener binds: the one local address that faces the management server, so
// that it is reachable from there and from no other network of the machine.
#pragma once

#include <string>
#include <string_view>

namespace hwremote {

// The dotted local IPv4 address the system would send from to host (a name or a dotted
// address); empty when it does not resolve or no route leads there.
std::string LocalAddressFacing(std::string_view host);

// The address facing the management server named in HwMisc.xml (whether or not remote
// management is enabled now: that is asked at each connection); empty when none is named.
std::string ListenAddressFacingServer();

}  // namespace hwremote
