// Rounding of 64-bit sizes to an alignment.
#pragma once

#include <cstdint>

// Alignment 0 leaves the value (with a diagnostic); any other alignment rounds down to a
// multiple of it.
std::uint64_t ublRoundDown(std::uint64_t value, std::uint64_t alignment);
std::uint64_t ublRoundUp(std::uint64_t value, std::uint64_t alignment);
