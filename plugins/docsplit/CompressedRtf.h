// The rich-text body of an Outlook message, compressed as its header says: "LZFu" runs
// through the dictionary decompressor, "MELA" (stored) is copied, anything else refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace docsplit {

// The dictionary's first 207 bytes, as every compressor starts from them.
extern const char kRtfPrefix[];
inline constexpr std::size_t kRtfPrefixSize = 207;

// Decodes a body into out (raw-size bytes, zero-filled past what the tokens give).
// STAT_OK, or STAT_FATAL_DECODE for a body that is short, broken, of an unknown type, or
// claims more than its tokens can yield (refused before anything is allocated).
std::uint32_t DecompressRtf(const std::uint8_t* input, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace docsplit
