// Modules loaded at run time, in Win32 shape. A Windows module name stands for the shared
// object built from it in the same folder ("Lurca.dll" -> "libLurca.so"). Only full paths
// are accepted: the library search order never applies, so a planted library cannot win.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

struct ModuleHandle;
using HMODULE = ModuleHandle*;
using FARPROC = void (*)();

namespace platform {

// The shared object's file name for a module name: "Lurca.dll" -> "libLurca.so",
// "Probe" -> "libProbe.so". Only the file name part of a path is used.
std::string ModuleFileName(std::string_view moduleName);

// Loads the module named by a full Windows path ("C:\Engine\Lurca.dll"). Null with the last
// error: ERROR_MOD_NOT_FOUND for a bare or relative name or a missing file, ERROR_BAD_FORMAT
// for a file that is not a loadable module.
HMODULE LoadLibrary(std::string_view fullPath);
// Null with ERROR_PROC_NOT_FOUND when the module exports no such entry.
FARPROC GetProcAddress(HMODULE module, const char* name);
// FALSE with ERROR_INVALID_HANDLE for a null handle.
BOOL FreeLibrary(HMODULE module);

}  // namespace platform
