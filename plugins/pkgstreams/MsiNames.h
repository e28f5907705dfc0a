// Stream names of Windows Installer packages: stored in a 6-bit packing of their own.
#pragma once

#include <cstdint>
#include <string>

namespace pkgstreams {

// Decodes a stored name; false for an installer table's name (it starts with 0x4840).
bool DecodeStreamName(const char16_t* units, std::size_t count, std::u16string& out);

// Whether a directory entry of this type and stored name is a member: a stream that is
// neither an installer table nor a property set.
bool Qualifies(std::uint32_t type, const char16_t* units, std::size_t count);

}  // namespace pkgstreams
