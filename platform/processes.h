// Processes and their modules in Win32 shape: opening, terminating and reading a
// process, the process-status listing (EnumProcesses and its kin, "psapi.dll") and the
// snapshot listing (CreateToolhelp32Snapshot and the walkers, "kernel32.dll"). The
// engine resolves both families by name through platform/modules.h, so a machine
// profile can leave either out.
//
// Behind them stands one of two providers: the host's processes (/proc), or, once a
// test has installed one, a fixture table (platform/process_table.h). Executable and
// module paths are Windows paths; a host file outside every drive has none.
// Failures set the last error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/win_types.h"

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x8;

// The snapshot records. Process records keep the 32-bit layout (556 and 296 bytes);
// module records carry the base address and module handle at this machine's width.
struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
static_assert(sizeof(PROCESSENTRY32W) == 556);

// The ANSI form; this system's ANSI code page is UTF-8.
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  char szExeFile[MAX_PATH];
};
static_assert(sizeof(PROCESSENTRY32) == 296);

inline constexpr std::size_t MAX_MODULE_NAME32 = 255;

struct MODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_MODULE_NAME32 + 1];
  WCHAR szExePath[MAX_PATH];
};

struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  char szModule[MAX_MODULE_NAME32 + 1];
  char szExePath[MAX_PATH];
};

struct MODULEINFO {
  void* lpBaseOfDll;
  DWORD SizeOfImage;
  void* EntryPoint;
};

namespace platform {

// Null with ERROR_INVALID_PARAMETER for a process that does not exist, or
// ERROR_ACCESS_DENIED. Close with CloseHandle.
[[nodiscard]] HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// The pseudo handle of the calling process (all access; CloseHandle need not be called).
HANDLE GetCurrentProcess();
// Needs PROCESS_TERMINATE. A process that has ended gives ERROR_ACCESS_DENIED.
[[nodiscard]] BOOL TerminateProcess(HANDLE process, UINT exitCode);
// Needs PROCESS_VM_READ. A range that is only partly readable gives ERROR_PARTIAL_COPY
// with *read the bytes copied from its start.
[[nodiscard]] BOOL ReadProcessMemory(HANDLE process, const void* address, void* buffer, std::size_t size,
                                     std::size_t* read);
// Needs PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION. Only the
// creation time is known; the other times are 0. Any output may be null.
[[nodiscard]] BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                                   FILETIME* user);

// The process-status family. EnumProcesses fills at most bytes / 4 ids and reports the
// bytes filled: a full buffer may mean there are more. EnumProcessModules reports the
// bytes the whole list needs (the executable first), whatever it could store.
[[nodiscard]] BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytesReturned);
[[nodiscard]] BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded);
// The module's path cut to size - 1 UTF-16 units; its length in those units, or 0.
// A null module names the executable.
[[nodiscard]] DWORD GetModuleFileNameEx(HANDLE process, HMODULE module, std::string& path, DWORD size);
[[nodiscard]] BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD bytes);

// The snapshot family. A process snapshot holds every process as it was when taken; a
// module snapshot the modules of one process (0: the calling one).
// INVALID_HANDLE_VALUE on failure. The walkers need dwSize set to their record's size
// (ERROR_BAD_LENGTH otherwise) and end with ERROR_NO_MORE_FILES. On the NT family the
// process record names the executable file alone, on Windows 95/98/ME by its path.
[[nodiscard]] HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
[[nodiscard]] BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
[[nodiscard]] BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);
[[nodiscard]] BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
[[nodiscard]] BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
[[nodiscard]] BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry);
[[nodiscard]] BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry);
[[nodiscard]] BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry);
[[nodiscard]] BOOL Module32NextW(HANDLE snapshot, MODULEENTRY32W* entry);

// The process's command line: the program's Windows path (quoted when it holds a
// blank) and its arguments.
std::string GetCommandLine();

}  // namespace platform

// The entry points as GetProcAddress gives them from "psapi.dll" and "kernel32.dll".
using PFN_EnumProcesses = BOOL (*)(DWORD*, DWORD, DWORD*);
using PFN_EnumProcessModules = BOOL (*)(HANDLE, HMODULE*, DWORD, DWORD*);
using PFN_GetModuleFileNameExW = DWORD (*)(HANDLE, HMODULE, std::string&, DWORD);
using PFN_GetModuleInformation = BOOL (*)(HANDLE, HMODULE, MODULEINFO*, DWORD);
using PFN_CreateToolhelp32Snapshot = HANDLE (*)(DWORD, DWORD);
using PFN_Process32First = BOOL (*)(HANDLE, PROCESSENTRY32*);
using PFN_Process32Next = BOOL (*)(HANDLE, PROCESSENTRY32*);
using PFN_Process32FirstW = BOOL (*)(HANDLE, PROCESSENTRY32W*);
using PFN_Process32NextW = BOOL (*)(HANDLE, PROCESSENTRY32W*);
using PFN_Module32First = BOOL (*)(HANDLE, MODULEENTRY32*);
using PFN_Module32Next = BOOL (*)(HANDLE, MODULEENTRY32*);
using PFN_Module32FirstW = BOOL (*)(HANDLE, MODULEENTRY32W*);
using PFN_Module32NextW = BOOL (*)(HANDLE, MODULEENTRY32W*);
