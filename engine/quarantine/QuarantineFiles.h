// Small file steps of the quarantine: the shape of a quarantine name, making a written
// file durable, removing what may already be gone, and the next-boot delete list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class DuviroDigineUtils;

namespace quarantine {

// The 4-byte trailer of a plain quarantine copy: 65555 little-endian.
inline constexpr unsigned char kTrailer[4] = {0x13, 0x00, 0x01, 0x00};

// A bare braced GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hex digits: the only
// name a record may give for its quarantined data. Anything else (separators, "..",
// drive letters, streams) could reach files outside the quarantine folder.
bool IsQuarantineName(std::string_view name);

// A record's numbers are hostile text: decimal digits only, within 32 bits.
bool ParseUnsigned(std::string_view text, std::uint32_t& value);

// Data and folder entry of a written file on disk before anything depends on it.
bool SyncFile(const std::string& path);
// True when the file is gone afterwards, also when it never existed.
bool DeleteIfPresent(const std::string& path);
// Byte-for-byte comparison of two files; false when either cannot be read.
bool SameContents(const std::string& a, const std::string& b);
// The MD5 of a file or of bytes, 32 upper-case hex digits; empty when unreadable.
std::string ContentMD5(const std::string& path);
std::string ContentMD5(const unsigned char* bytes, std::size_t length);

// Adds the path to the next-boot delete list; true only when it was listed, so that a
// caller never takes "left for the next boot" for done when nothing will remove it.
bool ScheduleNextBootDelete(DuviroDigineUtils* utils, const std::string& path, bool isFolder, bool hidden);

}  // namespace quarantine
