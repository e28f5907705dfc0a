// Every bound the plug-ins put on hostile input, in one place.
#pragma once

#include <cstdint>

namespace plugin_limits {

// diskimage: the boot sector is the first sector of the first track, so nothing past its
// data block is ever needed: a header, a comment of at most 65535 bytes, one track header,
// one sector header and one data block of at most 65535 bytes.
inline constexpr std::uint64_t kTeledMaxNeeded = 12 + 10 + 65535 + 4 + 6 + 3 + 65535;
// The compressed input read for that much output; a stream that needs more is refused.
inline constexpr std::uint64_t kTeledMaxCompressedInput = std::uint64_t{1} << 20;
// The LZHUF output buffer.
inline constexpr std::uint64_t kLzhufMaxOutput = 0x200000;
// Largest boot sector kept.
inline constexpr std::uint32_t kTeledMaxSector = 1024;

}  // namespace plugin_limits
