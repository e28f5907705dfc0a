// Which peers the listener serves: only the management server the console reports to,
// and only while the management console is enabled. Anyone else could reboot the
// machine or replace its settings.
#pragma once

#include <string>
#include <string_view>

namespace hwremote {

// The host that `Server` of `Console` in HwMisc.xml names (a ":port" after it dropped),
// read afresh; empty when none is named, or with enabledOnly when `Enabled` is not set.
std::string ManagementServerHost(bool enabledOnly);

// Read afresh from HwMisc.xml at each call: true when `Enabled` of `Console` is set and
// the dotted IPv4 peer address is one that its `Server` (a ":port" after it ignored)
// names or resolves to.
bool PolicyPeerAllowed(std::string_view peerAddress);

}  // namespace hwremote
