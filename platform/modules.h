// Modules in LoadLibrary shape: the system's own libraries that the engine looks entry
// points up in, with the entry points the profile's Windows version has ("shell32.dll",
// "SHFolder.dll"; "psapi.dll", "kernel32.dll" and "ntdll.dll" for processes and threads;
// "sfc.dll" for the protected files), and the file name of the process's program. The
// profile's missing_exports leaves out a library or one entry point of it.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// Null with ERROR_MOD_NOT_FOUND for a library this machine does not have.
HMODULE LoadLibrary(std::string_view fileName);
// The same libraries, as already loaded into the process.
HMODULE GetModuleHandle(std::string_view moduleName);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the library lacks the entry point.
FARPROC GetProcAddress(HMODULE module, std::string_view name);

// The Windows path of the process's program (module null): 0 with ERROR_PATH_NOT_FOUND
// when its host file lies outside every drive, ERROR_MOD_NOT_FOUND for other modules.
// The length is counted in UTF-16 units.
DWORD GetModuleFileName(HMODULE module, std::string& path);

}  // namespace platform
