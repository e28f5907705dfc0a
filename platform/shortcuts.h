// Shell links (".lnk" files) as far as the engine reads them: the target path and the
// arguments, with the other strings kept alongside. A link is hostile input: every size
// and offset in it is checked against the bytes really there, and a link that breaks
// the format is refused as a whole. The writer makes links for fixtures.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

// Link flags of the header.
inline constexpr DWORD SLDF_HAS_ID_LIST = 0x0001;
inline constexpr DWORD SLDF_HAS_LINK_INFO = 0x0002;
inline constexpr DWORD SLDF_HAS_NAME = 0x0004;
inline constexpr DWORD SLDF_HAS_RELPATH = 0x0008;
inline constexpr DWORD SLDF_HAS_WORKINGDIR = 0x0010;
inline constexpr DWORD SLDF_HAS_ARGS = 0x0020;
inline constexpr DWORD SLDF_HAS_ICONLOCATION = 0x0040;
inline constexpr DWORD SLDF_UNICODE = 0x0080;
inline constexpr DWORD SLDF_FORCE_NO_LINKINFO = 0x0100;
inline constexpr DWORD SLDF_HAS_EXP_SZ = 0x0200;

namespace platform {

// The largest link file read.
inline constexpr std::size_t kMaxShellLinkBytes = std::size_t{1} << 20;

struct ShellLink {
  DWORD linkFlags = 0;
  DWORD fileAttributes = 0;
  // From the link information: a local target, or a network one (\\server\share).
  std::string localBasePath;
  std::string networkShare;
  std::string commonPathSuffix;
  std::string description;
  std::string relativePath;
  std::string workingDirectory;
  std::string arguments;
  std::string iconLocation;
  // The target with environment references, as stored.
  std::string environmentTarget;

  // The target as the shell names it: the local path, else the network path, else the
  // environment target expanded; empty when the link names none of these.
  std::string TargetPath() const;
};

// False for anything that is not a well-formed link (link untouched then).
[[nodiscard]] bool ParseShellLink(const BYTE* data, std::size_t size, ShellLink& link);
// A link of the given parts: link information for a local path (ANSI and Unicode) or a
// network share with its suffix, Unicode strings, and an environment block when the
// environment target is set. The flags are derived from what is set.
std::vector<BYTE> BuildShellLink(const ShellLink& link);

// Reads and parses a link file. False with the last error: the file's error,
// ERROR_FILE_INVALID for a file larger than kMaxShellLinkBytes, ERROR_BAD_FORMAT for
// one that is not a link.
[[nodiscard]] bool LoadShellLink(std::string_view path, ShellLink& link);

// Whether the path names a network location: a UNC path, or a path on a drive that maps
// a network share (DRIVE_REMOTE).
[[nodiscard]] BOOL PathIsNetworkPath(std::string_view path);

}  // namespace platform
