#include "lookup/domainlist/DomainKey.h"

#include <array>

namespace domainlist {

namespace {

template <typename T, T Poly>
constexpr std::array<T, 256> MakeTable() {
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    T value = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) ? static_cast<T>((value >> 1) ^ Poly) : static_cast<T>(value >> 1);
    table[i] = value;
  }
  return table;
}

constexpr auto kCrc16Table = MakeTable<std::uint16_t, 0xC002>();
constexpr auto kCrc32Table = MakeTable<std::uint32_t, 0xEDB88320u>();

}  // namespace

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

DomainKey MakeDomainKey(std::u16string_view text) {
  // The UTF-16LE bytes, built here so the key does not depend on the host's byte order.
  std::uint16_t crc16 = 0xFFFF;
  std::uint32_t crc32 = 0xFFFFFFFFu;
  for (char16_t c : text) {
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)};
    for (std::uint8_t b : pair) {
      crc16 = static_cast<std::uint16_t>((crc16 >> 8) ^ kCrc16Table[(crc16 ^ b) & 0xFF]);
      crc32 = (crc32 >> 8) ^ kCrc32Table[(crc32 ^ b) & 0xFF];
    }
  }
  const std::uint32_t length = static_cast<std::uint32_t>((text.size() * 2) & 0xFFFF);
  const std::uint32_t low = (static_cast<std::uint32_t>(crc16) << 16) | length;
  return (static_cast<DomainKey>(crc32) << 32) | low;
}

}  // namespace domainlist
