// Every bound the remediation library puts on what its callers hand it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rem {

// Texts longer than this (UTF-16 units, without the NUL) are refused as malformed.
inline constexpr std::size_t kMaxTextUnits = 32767;
// Folder levels a tree delete or copy walks below its top; deeper trees are not finished.
inline constexpr std::size_t kMaxTreeDepth = 256;
// The copy buffer of the chunk rewrites.
inline constexpr std::size_t kCopyBufferBytes = std::size_t{256} << 10;

// The derivative scanner: folder, shortcut and registry walks deeper than this are not
// entered; names and key texts come in buffers of this many characters.
inline constexpr int kMaxWalkDepth = 32;
inline constexpr std::uint32_t kNameChars = 260;

}  // namespace rem
