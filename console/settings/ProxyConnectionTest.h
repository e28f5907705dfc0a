// "Test Connection" of the Update page: whether a TCP connection to the typed proxy
// server and port opens. Nothing is sent.
#pragma once

#include <string>

namespace hwconsole {

// server: a host name (it starts with a letter) or a dotted IPv4 address; port: the
// typed digits. False for a name that does not resolve, a malformed address or port, or
// a connection refused or not made within the time-out.
bool ProxyConnectionOpens(const std::string& server, const std::string& port);

}  // namespace hwconsole
