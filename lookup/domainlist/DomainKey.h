// The 8-byte key of a text in the bad-domain list: CRC-16 and length in the low half,
// CRC-32 in the high half, both over the text's UTF-16LE bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace domainlist {

// Read from the key file as a little-endian 64-bit number, a key orders as the file is
// sorted: by the high DWORD, then the low DWORD.
using DomainKey = std::uint64_t;

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size);
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size);

DomainKey MakeDomainKey(std::u16string_view text);

}  // namespace domainlist
