#include "drivers/qdtis/TisTdi.h"

#include <cstring>
#include <string_view>

namespace qdtis {
namespace {

constexpr std::string_view kTransportAddress = "TransportAddress";
constexpr std::string_view kConnectionContext = "ConnectionContext";
// FILE_FULL_EA_INFORMATION: next offset (4), flags (1), name length (1), value length (2),
// the name and its NUL, the value.
constexpr std::size_t kEaHeader = 8;
// TRANSPORT_ADDRESS: count (4), then TA_ADDRESS: length (2), type (2), TDI_ADDRESS_IP:
// port (2), address (4), 8 unused bytes.
constexpr std::uint16_t kAddressTypeIp = 2;
constexpr std::size_t kIpAddressLength = 14;

std::uint16_t Read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::vector<std::uint8_t> Ea(std::string_view name, const std::vector<std::uint8_t>& value) {
  std::vector<std::uint8_t> ea(kEaHeader + name.size() + 1 + value.size(), 0);
  ea[5] = static_cast<std::uint8_t>(name.size());
  const std::uint16_t length = static_cast<std::uint16_t>(value.size());
  std::memcpy(ea.data() + 6, &length, sizeof length);
  std::memcpy(ea.data() + kEaHeader, name.data(), name.size());
  if (!value.empty()) std::memcpy(ea.data() + kEaHeader + name.size() + 1, value.data(), value.size());
  return ea;
}

}  // namespace

TisCreateKind TisParseCreateEa(const std::uint8_t* ea, std::size_t size, const std::uint8_t*& value,
                               std::size_t& valueSize) {
  value = nullptr;
  valueSize = 0;
  if (ea == nullptr || size < kEaHeader) return TisCreateKind::None;
  const std::size_t nameLength = ea[5];
  const std::size_t valueLength = Read16(ea + 6);
  const std::size_t needed = kEaHeader + nameLength + 1 + valueLength;
  if (needed > size || ea[kEaHeader + nameLength] != 0) return TisCreateKind::None;
  const std::string_view name(reinterpret_cast<const char*>(ea + kEaHeader), nameLength);
  TisCreateKind kind = TisCreateKind::None;
  if (name == kTransportAddress) kind = TisCreateKind::TransportAddress;
  if (name == kConnectionContext) kind = TisCreateKind::ConnectionContext;
  if (kind != TisCreateKind::None) {
    value = ea + kEaHeader + nameLength + 1;
    valueSize = valueLength;
  }
  return kind;
}

NTSTATUS TisParseTransportAddress(const std::uint8_t* data, std::size_t size, std::uint32_t& address,
                                  std::uint16_t& port) {
  address = 0;
  port = 0;
  if (data == nullptr || size < 8) return STATUS_UNSUCCESSFUL;
  const std::uint32_t count = Read32(data);
  const std::size_t length = Read16(data + 4);
  const std::uint16_t type = Read16(data + 6);
  // The address's own bytes must lie inside what was given.
  if (count != 1 || type != kAddressTypeIp || length < kIpAddressLength || length > size - 8)
    return STATUS_UNSUCCESSFUL;
  port = Read16(data + 8);
  address = Read32(data + 10);
  return STATUS_SUCCESS;
}

bool TisRawProtocol(const std::u16string& name, std::uint32_t& protocol) {
  protocol = 0;
  const std::size_t slash = name.find(u'\\');
  if (slash == std::u16string::npos || slash + 1 >= name.size()) return false;
  std::uint32_t number = 0;
  for (std::size_t i = slash + 1; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - u'0');
    if (number > 255) return false;
  }
  protocol = number;
  return true;
}

std::vector<std::uint8_t> TisTransportAddress(std::uint32_t address, std::uint16_t port) {
  std::vector<std::uint8_t> value(8 + kIpAddressLength, 0);
  const std::uint32_t count = 1;
  const std::uint16_t length = kIpAddressLength;
  std::memcpy(value.data(), &count, 4);
  std::memcpy(value.data() + 4, &length, 2);
  std::memcpy(value.data() + 6, &kAddressTypeIp, 2);
  std::memcpy(value.data() + 8, &port, 2);
  std::memcpy(value.data() + 10, &address, 4);
  return value;
}

std::vector<std::uint8_t> TisTransportAddressEa(std::uint32_t address, std::uint16_t port) {
  return Ea(kTransportAddress, TisTransportAddress(address, port));
}

std::vector<std::uint8_t> TisConnectionContextEa(std::uint64_t context) {
  std::vector<std::uint8_t> value(sizeof context);
  std::memcpy(value.data(), &context, sizeof context);
  return Ea(kConnectionContext, value);
}

}  // namespace qdtis
