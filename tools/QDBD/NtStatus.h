// The status values the boot-time program logs: the platform's error, told as the native
// status a boot-time program sees.
#pragma once

#include <cstdint>

namespace qdbd {

inline constexpr std::uint32_t STATUS_SUCCESS = 0;
inline constexpr std::uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;

// The native status for a platform error (STATUS_UNSUCCESSFUL for one without its own).
std::uint32_t NtStatusFromError(std::uint32_t error);

}  // namespace qdbd
