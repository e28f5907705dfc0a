// The detector's sizes and bounds in one place.
#pragma once

#include <cstddef>

namespace conflictscan {

// The decryption works through a buffer of this size.
inline constexpr std::size_t kCryptBlockBytes = 1000;
// A list of program-name fragments is a few kilobytes; a larger file is not read, so a
// hostile one cannot make the library hold twice its size.
inline constexpr std::size_t kMaxListFileBytes = 16u << 20;
// The longest display name read, in characters.
inline constexpr std::size_t kMaxDisplayNameChars = 4096;
// A sub-key name, in characters with its terminator.
inline constexpr std::size_t kMaxSubKeyChars = 256;

}  // namespace conflictscan
