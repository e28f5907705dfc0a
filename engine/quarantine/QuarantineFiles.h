// Small file steps of the quarantine: the shapes a record's names, digests, paths and
// owners must have, writing a private file durably, copying in pieces, removing what may
// already be gone, and the next-boot delete list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/threat/RebootCleanerSetup.h"
#include "platform/file_handles.h"
#include "platform/handles.h"
#include "platform/win_types.h"

class DuviroDigineUtils;
struct MD5Context;

namespace quarantine {

// The 4-byte trailer of a plain quarantine copy: 65555 little-endian.
inline constexpr unsigned char kTrailer[4] = {0x13, 0x00, 0x01, 0x00};

// A bare braced GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hex digits: the only
// name a record may give for its quarantined data. Anything else (separators, "..",
// drive letters, streams) could reach files outside the quarantine folder.
bool IsQuarantineName(std::string_view name);

// An absolute path on a drive or share of this machine ("X:\a\b", "\\server\share\a"),
// every component a plain name: never ".", "..", empty, or holding "/" or ":" (a stream's
// ":" only in the last component, and only when stream is set). The only kind of path a
// fix may act on when a record names it.
bool IsRecordablePath(std::string_view path, bool stream);

// A record's numbers are hostile text: decimal digits only, within 32 bits.
[[nodiscard]] bool ParseUnsigned(std::string_view text, std::uint32_t& value);

// A file's mode as a record keeps it: "0" and four octal digits at most ("0750").
std::string ModeText(std::uint32_t mode);
// owner and group in decimal, mode as ModeText writes it; false for anything else.
[[nodiscard]] bool ParseOwnership(std::string_view owner, std::string_view group, std::string_view mode,
                                  platform::FileOwnership& ownership);

// Replaces the file at path (in a folder the engine owns) with bytes, 0600 whatever the
// umask: a temporary file beside it, synced and renamed over it, the folder opened with
// no link followed. False with the last error; the old file is then as it was.
[[nodiscard]] bool WritePrivateFile(const std::string& path, std::string_view bytes);

// True when the file is gone afterwards, also when it never existed.
bool DeleteIfPresent(const std::string& path);
// The MD5 of a file or of bytes, 32 upper-case hex digits; empty when unreadable.
std::string ContentMD5(const std::string& path);
std::string ContentMD5(const unsigned char* bytes, std::size_t length);
// The digest a context has taken so far, as ContentMD5 writes it; the context is spent.
std::string DigestText(MD5Context& context);
// 32 hex digits: the only content digest a record may give.
bool IsContentDigest(std::string_view text);

// Copies count bytes (all that is left: UINT64_MAX) from one open file to another in
// pieces of bounded size, feeding digest (when given) every byte; runs of zeros become
// holes, so a sparse file stays sparse. False with the last error on a failed read or
// write, a piece buffer that cannot be had, or a source shorter than count. A null
// destination only takes the digest.
[[nodiscard]] bool CopyPieces(HANDLE from, HANDLE to, std::uint64_t count, MD5Context* digest);
// Writes the bytes at the destination's position.
[[nodiscard]] bool WriteBytes(HANDLE to, const unsigned char* bytes, std::size_t length);

// Adds the path to the next-boot delete list; true only when it was listed, so that a
// caller never takes "left for the next boot" for done when nothing will remove it.
[[nodiscard]] bool ScheduleNextBootDelete(DuviroDigineUtils* utils, const std::string& path,
                                          const NextBootDeletion& what);

}  // namespace quarantine
