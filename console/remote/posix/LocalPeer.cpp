#include "console/remote/posix/LocalPeer.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/network.h"

namespace hwremote {
namespace {

bool ParseHex(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// The words of an address as the table prints them: each 32-bit word of the address in
// network order, read as a number of this machine.
std::vector<std::uint32_t> TableWords(const in_addr& address, bool ipv6) {
  if (!ipv6) return {address.s_addr};
  in6_addr mapped{};  // ::ffff:a.b.c.d
  mapped.s6_addr[10] = 0xFF;
  mapped.s6_addr[11] = 0xFF;
  std::memcpy(&mapped.s6_addr[12], &address.s_addr, 4);
  std::vector<std::uint32_t> words(4);
  std::memcpy(words.data(), mapped.s6_addr, 16);
  return words;
}

// "ADDRESS:PORT" of the table against an address and port.
bool SameEnd(std::string_view field, bool ipv6, const sockaddr_in& end) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint32_t port = 0;
  if (!ParseHex(field.substr(colon + 1), port) || port != ntohs(end.sin_port)) return false;
  const std::vector<std::uint32_t> words = TableWords(end.sin_addr, ipv6);
  const std::string_view address = field.substr(0, colon);
  if (address.size() != words.size() * 8) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint32_t word = 0;
    if (!ParseHex(address.substr(i * 8, 8), word) || word != words[i]) return false;
  }
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::string ReadTable(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsLocalAddress(const sockaddr_in& peer, const sockaddr_in& local) {
  if (peer.sin_addr.s_addr == local.sin_addr.s_addr) return true;
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
  if (platform::IsLoopbackIPv4(dotted)) return true;
  for (const std::string& own : platform::GetInterfaceIPv4Addresses())
    if (own == dotted) return true;
  return false;
}

}  // namespace

std::optional<PeerOrigin> FindInTcpTable(std::string_view table, bool ipv6, const sockaddr_in& peer,
                                         const sockaddr_in& local) {
  // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
  constexpr std::size_t kUid = 7;
  constexpr std::size_t kInode = 9;
  while (!table.empty()) {
    const std::size_t newline = table.find('\n');
    const std::string_view line = table.substr(0, newline);
    table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() <= kInode || !SameEnd(fields[1], ipv6, peer) || !SameEnd(fields[2], ipv6, local)) continue;
    unsigned uid = 0;
    const auto [end, error] = std::from_chars(fields[kUid].data(), fields[kUid].data() + fields[kUid].size(), uid);
    if (error != std::errc() || fields[kInode] == "0") return PeerOrigin{PeerOrigin::Kind::kLocalUnknown, 0};
    return PeerOrigin{PeerOrigin::Kind::kLocal, uid};
  }
  return std::nullopt;
}

PeerOrigin FindPeerOrigin(const sockaddr_in& peer, const sockaddr_in& local) {
  for (const bool ipv6 : {false, true}) {
    const std::string table = ReadTable(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (const std::optional<PeerOrigin> found = FindInTcpTable(table, ipv6, peer, local)) return *found;
  }
  // Not in this machine's tables, yet from one of its addresses: its socket is gone, and
  // nothing says whose it was.
  return IsLocalAddress(peer, local) ? PeerOrigin{PeerOrigin::Kind::kLocalUnknown, 0} : PeerOrigin{};
}

}  // namespace hwremote
