// CRC-32C (Castagnoli) of object contents, with the processor's instruction where it has one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lurca {

// Continues crc over bytes; start with 0. Crc32c(Crc32c(0, a), b) == Crc32c(0, a + b).
std::uint32_t Crc32c(std::uint32_t crc, const void* bytes, std::size_t size);
// Continues crc over count zero bytes, in time that grows with the count's bits only.
std::uint32_t Crc32cZeros(std::uint32_t crc, std::uint64_t count);
// Joins the checksums of two stretches taken apart: Crc32c(0, a + b) from Crc32c(0, a),
// Crc32c(0, b) and b's size.
std::uint32_t Crc32cJoin(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);

}  // namespace lurca
