// The machine's names and network addresses, as Winsock, IP Helper and the workstation
// service give them on Windows: the host name, the adapters' hardware addresses, the
// IPv4 addresses of the host and the LAN group. Every call asks the host afresh.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// The host name (gethostname); empty when the host gives none.
std::string GetHostName();

// The computer's short name in the NetBIOS manner: the host name up to its first dot,
// upper case, at most MAX_COMPUTERNAME_LENGTH characters. FALSE with ERROR_NOT_FOUND
// when the host has no name.
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
[[nodiscard]] BOOL GetComputerName(std::string& name);

// One network adapter with an Ethernet-style (six-byte) hardware address, loopback
// excepted, in the order the host lists its interfaces.
struct AdapterAddress {
  std::string name;
  std::array<std::uint8_t, 6> address;
};
std::vector<AdapterAddress> GetAdapterAddresses();

// The IPv4 addresses, dotted, that a host name resolves to, in the resolver's order;
// empty when it does not resolve.
std::vector<std::string> ResolveHostIPv4(std::string_view host);
// The IPv4 addresses, dotted, of the interfaces that are up, loopback excepted.
std::vector<std::string> GetInterfaceIPv4Addresses();
// Whether a dotted IPv4 address lies in 127.0.0.0/8.
bool IsLoopbackIPv4(std::string_view dotted);

// The LAN group (domain or workgroup): the host's NIS domain name; empty when none is set.
std::string GetLanGroup();

}  // namespace platform
