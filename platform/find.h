// Folder listings in FindFirstFile / FindNextFile / FindClose shape, with the rules of
// Windows: the last component of the path is a pattern ("*" any run, "?" one character,
// and the DOS forms: "*.*" is everything, "name.*" also matches "name", "*." matches
// names without a dot, a "?" before a dot or the end may match nothing), compared
// without regard to ASCII case and matched against the long or the 8.3 short name.
// Entries come in the order of the file system's index (names sorted without regard to
// case), with "." and ".." first in every folder but a drive's or share's root. A host
// symbolic link is a reparse point; one to a folder is a junction (FILE_ATTRIBUTE_DIRECTORY
// with FILE_ATTRIBUTE_REPARSE_POINT and the mount-point tag). Hidden, system and archive
// come from the metadata store, read-only from the host's write bits. Host names that no
// Windows path can reach (holding a backslash) are left out. Failures set the last error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/win_types.h"

// dwReserved0 of a reparse point.
inline constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// What the host holds behind an entry that Windows would show as a plain file: a pipe,
// socket or device, or a symbolic link whose target is missing; or a folder where one of
// the kernel's own file systems is mounted (/proc, /sys and the like), which holds no
// user's files, only endless views of the running system. Callers never open those.
enum class HostEntryKind : DWORD { Ordinary = 0, Special = 1, Dangling = 2, KernelFileSystem = 3 };

// One entry of a listing, names in UTF-8 (this system's ANSI code page).
struct WIN32_FIND_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime{};
  FILETIME ftLastAccessTime{};
  FILETIME ftLastWriteTime{};
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;  // the reparse tag of a reparse point
  DWORD dwReserved1 = 0;
  std::string cFileName;
  std::string cAlternateFileName;  // the 8.3 name; empty when the name itself is one
  HostEntryKind hostKind = HostEntryKind::Ordinary;
  // False when the listing knows the entry has no named streams, so nobody need open it
  // to look for them.
  bool mayHaveStreams = true;
  // The host object the entry names (a link's target): a walk tells by it an object it met
  // before under another name. Both 0 when the listing does not know it.
  std::uint64_t hostVolume = 0;
  std::uint64_t hostFileIndex = 0;
};

namespace platform {

// The first entry of folder\pattern. INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when
// nothing matches, ERROR_PATH_NOT_FOUND when the folder does not exist, ERROR_DIRECTORY
// when it is a file, ERROR_INVALID_NAME for a wildcard before the last component,
// ERROR_ACCESS_DENIED when it cannot be read. The listing is taken when the search
// starts; an entry gone by the time its turn comes is passed over. Entries are looked at
// relative to the open folder, so one whose full path is longer than the host allows is
// still listed. Close with FindClose.
[[nodiscard]] HANDLE FindFirstFile(std::string_view pathPattern, WIN32_FIND_DATA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
[[nodiscard]] BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE find);

// Whether one name matches a listing's pattern, as FindFirstFile matches it.
bool MatchesFindPattern(std::string_view pattern, std::string_view name);

// The order in which a listing gives a folder's names: without regard to case, then byte
// by byte.
bool ListedBefore(std::string_view a, std::string_view b);

// A share of one large folder, for processes that scan it together, each its own run of
// entries: while set, a listing of every entry ("*" or "*.*") of the folder windowsFolder
// (a full path) shows only the entries whose host names fall, in the listing's order, from
// `first` to before `end` (an empty one: the folder's first name, or past its last); "."
// and ".." are shown to every share, and every other listing is whole. The runs are told
// from the names alone: an entry of another share costs no look, and a name made or gone
// since the runs were chosen still falls in exactly one. One a process, set before a scan
// and cleared (an empty windowsFolder) after it.
void SetListingShare(std::string_view windowsFolder, std::string_view first, std::string_view end);

}  // namespace platform
