#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/text.h"

namespace platform {
namespace {

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrs = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

IfAddrs Interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nullptr;
  return IfAddrs(list);
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::string GetHostName() {
  char name[1024] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name, strnlen(name, sizeof name));
}

BOOL GetComputerName(std::string& name) {
  const std::string host = GetHostName();
  std::string shortName = ToUpperAscii(std::string_view(host).substr(0, host.find('.')));
  if (shortName.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  if (shortName.size() > MAX_COMPUTERNAME_LENGTH) shortName.resize(MAX_COMPUTERNAME_LENGTH);
  name = shortName;
  return TRUE;
}

std::vector<AdapterAddress> GetAdapterAddresses() {
  std::vector<AdapterAddress> adapters;
  const IfAddrs list = Interfaces();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    AdapterAddress adapter{entry->ifa_name != nullptr ? entry->ifa_name : "", {}};
    std::memcpy(adapter.address.data(), link->sll_addr, adapter.address.size());
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::vector<std::string> ResolveHostIPv4(std::string_view host) {
  std::vector<std::string> addresses;
  if (host.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    std::string dotted = Dotted(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    if (!dotted.empty()) addresses.push_back(std::move(dotted));
  }
  freeaddrinfo(found);
  return addresses;
}

std::vector<std::string> GetInterfaceIPv4Addresses() {
  std::vector<std::string> addresses;
  const IfAddrs list = Interfaces();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) continue;
    std::string dotted = Dotted(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
    if (!dotted.empty() && !IsLoopbackIPv4(dotted)) addresses.push_back(std::move(dotted));
  }
  return addresses;
}

bool IsLoopbackIPv4(std::string_view dotted) { return dotted.substr(0, 4) == "127."; }

std::string GetLanGroup() {
  char name[256] = {};
  if (getdomainname(name, sizeof name - 1) != 0) return {};
  const std::string group(name, strnlen(name, sizeof name));
  return group == "(none)" ? std::string() : group;
}

}  // namespace platform
