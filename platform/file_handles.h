// Changing files through folder handles. A folder named by a Windows path is opened once,
// each component relative to the one before and no symbolic link or junction followed in
// any of them; everything after acts relative to that handle, so a folder swapped for a
// link meanwhile cannot redirect the change. Names below a folder handle are single
// components in their Windows form (Linux-only names in their reversible form, see
// platform/posix/host_names.h). Handles close with CloseHandle; files opened here read
// and write with ReadFile and WriteFile. Failures set the last error: a link met where
// none may be followed gives ERROR_STOPPED_ON_SYMLINK, an object that is no longer the
// one expected ERROR_FILE_INVALID.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/win_types.h"

namespace platform {

// What tells one file system object from another, and whether it changed: its volume
// and file index, its size and the time of its last change (content or metadata).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t fileIndex = 0;
  std::uint64_t size = 0;
  std::int64_t changeTime = 0;  // nanoseconds since 1970
  std::uint64_t links = 0;      // names the object has; a file of one name is met once in a walk
  bool known = false;
};
// Same volume and file index.
bool SameObject(const FileIdentity& a, const FileIdentity& b);
// The same object, unchanged: also the same size and change time.
bool SameState(const FileIdentity& a, const FileIdentity& b);

// Who owns an object and what it lets others do: the host's owner, group and mode bits.
struct FileOwnership {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits with set-id and sticky bits (07777)
  bool known = false;
};

enum class EntryKind { None, File, Folder, Link, Other };

struct FolderEntry {
  std::string name;  // Windows form
  EntryKind kind = EntryKind::None;
};

// How a name is looked up below a folder: only as written, or as the scan's path
// resolution does (as written, else without regard to case, else as a short name).
enum class NameMatch { Exact, AsScanned };

// Opens the folder an absolute path names ("X:\a\b" on a drive or "\\server\share\a" on a
// share of this machine). realPath, when given, receives the path as the file system
// spells each component. With createMissing, missing levels are made (mode 0755, named
// as written; only with NameMatch::Exact), and createdLevels, when given, receives how
// many of the last levels were made.
[[nodiscard]] HANDLE OpenFolderNoFollow(std::string_view path, NameMatch match, bool createMissing = false,
                                        std::string* realPath = nullptr, std::size_t* createdLevels = nullptr);

// The Windows name an entry of the folder has, looked up as match says.
[[nodiscard]] BOOL ResolveNameAt(HANDLE folder, std::string_view name, NameMatch match, std::string& realName);
// The identity of the plain file (no link) that a listing of this thread has just handed
// out (FindFirstFile or FindNextFile) under exactly this full path, from the listing's own
// look: no call to the system. False for any other path, or once the listing has moved on.
bool GetListedFileIdentity(std::string_view path, FileIdentity& identity);
// The entry as it is, a link not followed. FALSE with ERROR_FILE_NOT_FOUND when missing.
[[nodiscard]] BOOL GetEntryAt(HANDLE folder, std::string_view name, EntryKind& kind, FileIdentity& identity,
                              FileOwnership* ownership = nullptr);
// Every entry of the folder ("." and ".." left out), a link reported as a link.
[[nodiscard]] BOOL ListFolderAt(HANDLE folder, std::vector<FolderEntry>& entries);

// Opens a regular file of the folder (GENERIC_READ and/or GENERIC_WRITE): never through a
// link, never a device or pipe (ERROR_ACCESS_DENIED), locked files refuse writing.
[[nodiscard]] HANDLE OpenFileAt(HANDLE folder, std::string_view name, DWORD access);
// Creates a new file for reading and writing, mode 0600 whatever the umask, never
// replacing an existing entry (ERROR_FILE_EXISTS).
[[nodiscard]] HANDLE CreateFileAt(HANDLE folder, std::string_view name);
// Creates a file with no name in the folder, for reading and writing, mode 0600: nothing
// can open it by a name, and it goes with its last handle or descriptor (a crash leaves
// nothing behind).
[[nodiscard]] HANDLE CreateUnnamedFileAt(HANDLE folder);
// A descriptor of the host's for the file the handle has open, the caller's to close (it
// shares the file's position with the handle): -1 with the last error otherwise.
[[nodiscard]] int DuplicateHostDescriptor(HANDLE file);
[[nodiscard]] HANDLE OpenFolderAt(HANDLE folder, std::string_view name);
// A new folder, mode 0755 whatever the umask.
[[nodiscard]] BOOL CreateFolderAt(HANDLE folder, std::string_view name);

// Removes the entry only while it still is the expected object (when one is given):
// ERROR_FILE_INVALID otherwise. Locked files refuse with ERROR_SHARING_VIOLATION.
[[nodiscard]] BOOL DeleteFileAt(HANDLE folder, std::string_view name, const FileIdentity* expected);
// An empty folder; ERROR_DIR_NOT_EMPTY otherwise.
[[nodiscard]] BOOL RemoveFolderAt(HANDLE folder, std::string_view name, const FileIdentity* expected);
// Renames an entry, within a folder or between two on one volume; an existing target is
// replaced only with MOVEFILE_REPLACE_EXISTING (ERROR_ALREADY_EXISTS otherwise).
[[nodiscard]] BOOL MoveFileAt(HANDLE fromFolder, std::string_view from, HANDLE toFolder, std::string_view to,
                              DWORD flags);
// Puts a new file (written, synced and closed by the caller) in place of a regular file of
// the same folder, while that file still is the expected object (when one is given): the
// new contents take the old name and keep what the metadata store holds for it
// (attributes, named streams, version resource); the rename is made durable. A read-only
// or locked target is refused as Windows refuses to replace it. A failure leaves both
// files as they were.
[[nodiscard]] BOOL ReplaceFileAt(HANDLE folder, std::string_view replacement, std::string_view target,
                                 const FileIdentity* expected);

[[nodiscard]] BOOL GetFileIdentity(HANDLE object, FileIdentity& identity);
// The identity the object had when this handle opened it, without asking again: for a
// caller that uses the handle at once. An open that cannot tell asks as GetFileIdentity.
[[nodiscard]] BOOL GetOpenedFileIdentity(HANDLE object, FileIdentity& identity);
[[nodiscard]] BOOL GetFileOwnership(HANDLE object, FileOwnership& ownership);
// Owner and group first, then the mode (a change of owner clears set-id bits).
[[nodiscard]] BOOL SetFileOwnership(HANDLE object, const FileOwnership& ownership);

// Makes the folder's entries durable (names created, renamed or removed in it).
[[nodiscard]] BOOL FlushFolder(HANDLE folder);
// The bytes an ordinary user may still write on the folder's volume (the part kept for
// root is left out: the system needs it more than a copy does).
[[nodiscard]] BOOL GetFreeSpaceAt(HANDLE folder, std::uint64_t& bytes);

// The identity of the object a path names and of the folder that holds it, no link
// followed (a link itself is no object here: FALSE).
[[nodiscard]] BOOL GetPathIdentity(std::string_view path, FileIdentity& object, FileIdentity& folder);

// A folder for this process's user alone: made with every missing level (those above it
// 0755, itself 0700, whatever the umask); an existing one must belong to this user and
// is tightened to 0700. ERROR_ACCESS_DENIED for one of another owner or a link.
[[nodiscard]] BOOL MakePrivateFolder(std::string_view path);
// Whether only this process's user can write the folder (theirs, no write bit for group
// or others), reached with no link followed. Changes nothing.
[[nodiscard]] BOOL OnlyThisUserWrites(std::string_view path);

}  // namespace platform
