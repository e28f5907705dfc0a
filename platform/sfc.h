// The files the system protects from change (Windows File Protection), as the
// SfcIsFileProtected entry point of "sfc.dll" answers for them. The list is the machine
// root's "protected_files" file when there is one (one Windows path a line, environment
// references such as %SystemRoot% expanded, "#" starts a comment), else the core system
// files of the profile's Windows and system folders.
#pragma once

#include <string_view>

#include "platform/win_types.h"

namespace platform {

// TRUE for a protected file, named by any form of its path (short names, other case,
// relative to the current folder); FALSE with ERROR_FILE_NOT_FOUND for any other.
[[nodiscard]] BOOL SfcIsFileProtected(HANDLE rpcHandle, std::string_view path);

}  // namespace platform

using PFN_SfcIsFileProtected = BOOL (*)(HANDLE, std::string_view);
