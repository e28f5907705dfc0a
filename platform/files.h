// Files and folders named by Windows paths ("C:\dir\file", "\\?\C:\...", "\??\C:\...").
// Each drive letter maps to a host folder; every component is resolved without regard
// to case when the exact name does not exist. Failures set the last error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win_types.h"

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

namespace platform {

// Maps a Windows path to the host path. False with ERROR_INVALID_NAME, ERROR_INVALID_DRIVE
// or ERROR_BAD_NETPATH when it names nothing this machine has.
bool ToHostPath(std::string_view windowsPath, std::string& hostPath);

// Last error ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND on the usual failures.
BOOL CreateDirectory(std::string_view path);
DWORD GetFileAttributes(std::string_view path);
// 64-bit size of a file; false with the last error when it cannot be read.
bool GetFileSize(std::string_view path, std::uint64_t& size);
BOOL DeleteFile(std::string_view path);
BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags);

// Opens a file as fopen does ("rb", "ab", ...). Null with the last error on failure.
std::FILE* OpenFile(std::string_view path, const char* mode);

}  // namespace platform
