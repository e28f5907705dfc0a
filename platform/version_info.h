// Version resources of files, in the shape of the version functions. A resource is the
// VS_VERSIONINFO block with UTF-16LE keys and strings, as Windows stores it; here it is
// kept in the machine's metadata store. Blocks are hostile: every size is checked.
#pragma once

#include <string_view>

#include "platform/win_types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

namespace platform {

// Size of the file's version resource in bytes; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND when it
// has none, or with the error of a file that cannot be reached. *handle is set to 0.
[[nodiscard]] DWORD GetFileVersionInfoSize(std::string_view path, DWORD* handle);
// Copies at most size bytes of the resource into data.
[[nodiscard]] BOOL GetFileVersionInfo(std::string_view path, DWORD handle, DWORD size, void* data);

// Looks a value up in a block of blockSize bytes by its path of keys, compared without
// regard to case: "\" for the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" (length in
// bytes), "\StringFileInfo\040904B0\FileVersion" (a UTF-16LE string; length in UTF-16
// units, terminator included). *value points into the block. FALSE when the value is
// missing or the block is malformed where the search leads.
[[nodiscard]] BOOL VerQueryValue(const void* block, DWORD blockSize, std::string_view subBlock, const void** value,
                                 UINT* length);

}  // namespace platform
