// Files and folders named by Windows paths ("C:\dir\file", "\\?\C:\...", "\??\C:\...",
// "\\server\share\...", relative paths against the current folder). Each drive letter and
// share maps to a host folder; every component is resolved without regard to case when
// the exact name does not exist, and a short 8.3 name reaches its file. Read-only follows
// the host's write bits; hidden, system and archive, short names and files held locked by
// another process live in the machine root's metadata store. A locked file refuses write
// and delete access with ERROR_SHARING_VIOLATION; handles of this process share files as
// their share modes allow. Sizes are 64-bit. Failures set the last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/handles.h"
#include "platform/win_types.h"

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD FILE_MAP_READ = 0x0004;

// Views at file offsets that are multiples of this.
inline constexpr DWORD kAllocationGranularity = 0x10000;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

namespace platform {

// Maps a Windows path to the host path. False with ERROR_INVALID_NAME, ERROR_INVALID_DRIVE
// or ERROR_BAD_NETPATH when it names nothing this machine has.
bool ToHostPath(std::string_view windowsPath, std::string& hostPath);
// The Windows path of a host path under one of the drives ("C:\..."); false with
// ERROR_PATH_NOT_FOUND for a host path outside every drive.
bool FromHostPath(std::string_view hostPath, std::string& windowsPath);
// The host path a Windows path names, from its text alone (names as written, nothing
// looked up on disk), for showing it to a user; text that names no drive or share of the
// machine is given as it stands.
std::string HostPathText(std::string_view windowsPath);
// A path as a user gives it, in the machine's form: a host path (starting with '/') is
// made plain ("." and ".." resolved by its text) and becomes the path of the drive it lies
// on ("/home/a" -> "C:\home\a" where C: is "/"); any other text is the machine's own and
// is given as it stands. False with ERROR_PATH_NOT_FOUND for a host path on no drive.
bool MachinePathOf(std::string_view given, std::string& machinePath);

// The functions below that give a path return its length in UTF-16 units (without the
// terminator), or 0 with the last error.

// The full path without touching the disk: relative and drive-relative paths against
// the current folder, "\" against its root; "." and ".." resolved, "/" taken as "\",
// repeated separators joined. "\\?\", "\??\" and "\\.\" paths are given as they are.
[[nodiscard]] DWORD GetFullPathName(std::string_view path, std::string& fullPath);
// Both need the path to exist. The long form replaces each short name by its long name
// and keeps every other component as written; the short form gives each component that
// is not itself a valid 8.3 name its short name, formed once and kept.
[[nodiscard]] DWORD GetLongPathName(std::string_view path, std::string& longPath);
[[nodiscard]] DWORD GetShortPathName(std::string_view path, std::string& shortPath);
// The current folder: as last set, else the host's current folder when it lies on a
// drive, else the root of drive C:.
[[nodiscard]] DWORD GetCurrentDirectory(std::string& path);
[[nodiscard]] BOOL SetCurrentDirectory(std::string_view path);

// Last error ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND on the usual failures.
[[nodiscard]] BOOL CreateDirectory(std::string_view path);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise, ERROR_DIRECTORY for a file); a
// junction is removed itself, never what it points to. A drive's root stays
// (ERROR_ACCESS_DENIED).
[[nodiscard]] BOOL RemoveDirectory(std::string_view path);
[[nodiscard]] DWORD GetFileAttributes(std::string_view path);
[[nodiscard]] BOOL GetFileAttributesEx(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA* data);
// Read-only sets or clears the host's write bits of a file; hidden, system and archive
// go to the metadata store; FILE_ATTRIBUTE_NORMAL alone clears them all.
[[nodiscard]] BOOL SetFileAttributes(std::string_view path, DWORD attributes);
// 64-bit size of a file; false with the last error when it cannot be read.
bool GetFileSize(std::string_view path, std::uint64_t& size);
// Read-only files refuse with ERROR_ACCESS_DENIED, locked or open ones without delete
// sharing with ERROR_SHARING_VIOLATION.
[[nodiscard]] BOOL DeleteFile(std::string_view path);
// Across host file systems only with MOVEFILE_COPY_ALLOWED (a copy, then the delete),
// else ERROR_NOT_SAME_DEVICE. Attributes and version resources move with the file.
[[nodiscard]] BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags);
// Copies content, read-only state, attributes and version resource; the copy is on disk
// before this returns. A failed copy leaves no target behind.
[[nodiscard]] BOOL CopyFile(std::string_view from, std::string_view to, BOOL failIfExists);

// Opens a file as fopen does ("rb", "ab", ...). Null with the last error on failure.
// Here and in CreateFile a pipe, socket or device refuses with ERROR_CANT_ACCESS_FILE
// without being opened: nothing waits on a pipe or reads a device without end.
std::FILE* OpenFile(std::string_view path, const char* mode);

// Files, folders (with FILE_FLAG_BACKUP_SEMANTICS) and volumes ("\\.\C:"). Returns
// INVALID_HANDLE_VALUE with the last error on failure; close with CloseHandle.
[[nodiscard]] HANDLE CreateFile(std::string_view path, DWORD access, DWORD share, DWORD disposition,
                                DWORD flagsAndAttributes);
[[nodiscard]] BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read);
[[nodiscard]] BOOL WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written);
// ERROR_NEGATIVE_SEEK when the position would fall before the start.
[[nodiscard]] BOOL SetFilePointerEx(HANDLE file, LONGLONG distance, LONGLONG* newPosition, DWORD method);
[[nodiscard]] BOOL GetFileSizeEx(HANDLE file, LONGLONG* size);
[[nodiscard]] BOOL SetEndOfFile(HANDLE file);
[[nodiscard]] BOOL FlushFileBuffers(HANDLE file);

// Read-only mappings (PAGE_READONLY, FILE_MAP_READ) of a file opened for reading. A
// maximum size of 0 means the file's size; an empty file fails with ERROR_FILE_INVALID.
// Null with the last error on failure. The mapping outlives the file handle.
[[nodiscard]] HANDLE CreateFileMapping(HANDLE file, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow);
// bytes 0 maps to the end of the mapping. Small views are read into memory; larger ones
// are mapped from the file: reading one after another process cut the file short ends
// the process (there is no in-page error handling on this host).
const void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL UnmapViewOfFile(const void* view);

}  // namespace platform
