// Which peers the listener serves: only the management server the console reports to,
// and only while the management console is enabled. Anyone else could reboot the
// machine or replace its settings.
#pragma once

#include <string>
#include <string_view>

namespace hwremote {

// Whether HwMisc.xml of the program folder may name the management server: only a file
// nobody but root (or this process's user) can change (platform/trusted_files.h), or any
// member could point the listener at a server of its own. False, with why given a sentence,
// also when the file is missing (ERROR_FILE_NOT_FOUND as the last error).
bool ManagementSettingsTrusted(std::string* why = nullptr);

// The host that `Server` of `Console` in HwMisc.xml names (a ":port" after it dropped),
// read afresh; empty when none is named, when the file is not trusted as above, or with
// enabledOnly when `Enabled` is not set.
std::string ManagementServerHost(bool enabledOnly);

// Read afresh from HwMisc.xml at each call: true when `Enabled` of `Console` is set and
// the dotted IPv4 peer address is one that its `Server` (a ":port" after it ignored)
// names or resolves to.
bool PolicyPeerAllowed(std::string_view peerAddress);

}  // namespace hwremote
