// Modules in LoadLibrary shape. A full Windows path loads the shared object built from
// that module in the same folder ("C:\\Engine\\Lurca.dll" -> libLurca.so beside it): only
// full paths, so the library search order never applies and a planted library cannot
// win, and only a file nobody but root or this process's user can change
// (platform/trusted_files.h; ERROR_ACCESS_DENIED otherwise). A bare name is one of the system's own libraries that the engine looks entry
// points up in, with the entry points the profile's Windows version has ("shell32.dll",
// "SHFolder.dll"; "psapi.dll", "kernel32.dll" and "ntdll.dll" for processes, threads and
// streams; "sfc.dll" for the protected files). The profile's missing_exports leaves out
// a library or one entry point of it.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// The shared object's file name for a module name: "Lurca.dll" -> "libLurca.so",
// "Probe" -> "libProbe.so". Only the file name part of a path is used.
std::string ModuleFileName(std::string_view moduleName);

// Null with the last error: ERROR_MOD_NOT_FOUND for a missing file or a library this
// machine does not have, ERROR_BAD_FORMAT for a file that is not a loadable module.
[[nodiscard]] HMODULE LoadLibrary(std::string_view fileName);
// The system libraries, as already loaded into the process.
[[nodiscard]] HMODULE GetModuleHandle(std::string_view moduleName);
// FALSE with ERROR_INVALID_HANDLE for a handle LoadLibrary did not give.
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the module lacks the entry point.
FARPROC GetProcAddress(HMODULE module, std::string_view name);

// The Windows path of the process's program (module null): 0 with ERROR_PATH_NOT_FOUND
// when its host file lies outside every drive, ERROR_MOD_NOT_FOUND for other modules.
// The length is counted in UTF-16 units.
[[nodiscard]] DWORD GetModuleFileName(HMODULE module, std::string& path);

}  // namespace platform
