// Modules in LoadLibrary shape. So far the system's own libraries that the engine looks
// entry points up in ("shell32.dll", "SHFolder.dll", "kernel32.dll"), with the entry
// points the profile's Windows version has, and the file name of the process's program.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// Null with ERROR_MOD_NOT_FOUND for a library this machine does not have.
HMODULE LoadLibrary(std::string_view fileName);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the library lacks the entry point.
FARPROC GetProcAddress(HMODULE module, std::string_view name);

// The Windows path of the process's program (module null): 0 with ERROR_PATH_NOT_FOUND
// when its host file lies outside every drive, ERROR_MOD_NOT_FOUND for other modules.
// The length is counted in UTF-16 units.
DWORD GetModuleFileName(HMODULE module, std::string& path);

}  // namespace platform
