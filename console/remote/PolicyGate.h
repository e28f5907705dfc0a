// Which peers the listener serves: only the management server the console reports to,
// and only while the management console is enabled. Anyone else could reboot the
// machine or replace its settings.
#pragma once

#include <string_view>

namespace hwremote {

// Read afresh from HwMisc.xml at each call: true when `Enabled` of `Console` is set and
// the dotted IPv4 peer address is one that its `Server` (a ":port" after it ignored)
// names or resolves to.
bool PolicyPeerAllowed(std::string_view peerAddress);

}  // namespace hwremote
