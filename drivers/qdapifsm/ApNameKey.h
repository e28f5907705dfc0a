// The verdict cache's key: a CRC-32 (reflected polynomial 0xEDB88320, initial value 0, no
// final inversion) over the name's UTF-16LE bytes, continued over the instance's 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qdapifsm {

std::uint32_t ApCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);
std::uint32_t ApNameKey(std::string_view name, std::uint64_t instance);

}  // namespace qdapifsm
