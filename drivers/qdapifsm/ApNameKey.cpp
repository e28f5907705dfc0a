#include "drivers/qdapifsm/ApNameKey.h"

#include <array>
#include <vector>

#include "platform/text.h"

namespace qdapifsm {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t ApCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t ApNameKey(std::string_view name, std::uint64_t instance) {
  const std::vector<std::uint8_t> utf16 = platform::Utf8ToUtf16Le(name, false);
  std::uint32_t crc = ApCrc32(0, utf16.data(), utf16.size());
  std::uint8_t id[8];
  for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(instance >> (8 * i));
  return ApCrc32(crc, id, sizeof id);
}

}  // namespace qdapifsm
