// Starting programs in CreateProcess shape. The command line's program is a Windows path
// (quoted when it holds a blank; a bare name is looked for in the system and Windows
// folders; ".exe" is tried when the name has no extension) mapped to the host program
// behind it, which is started directly, never through a shell. The arguments reach it
// split by the Windows rules (CommandLineToArgvW). The returned process handle can be
// waited on (WaitForSingleObject, platform/sync.h) and asked for its exit code; closing
// it does not end the program, and an ended program is reaped either way.
// Only a program that nobody but root or this process's user can change is started
// (platform/trusted_files.h); another gives ERROR_ACCESS_DENIED.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/win_types.h"

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr WORD SW_SHOW = 5;

// The 68-byte start-up record of the 32-bit build: its fields are accepted and not used.
struct STARTUPINFOW {
  DWORD cb;
  DWORD lpReserved;
  DWORD lpDesktop;
  DWORD lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  DWORD lpReserved2;
  DWORD hStdInput;
  DWORD hStdOutput;
  DWORD hStdError;
};
static_assert(sizeof(STARTUPINFOW) == 68);

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

namespace platform {

// The application name must be empty (the program comes from the command line), the
// environment and folder are the caller's. ERROR_FILE_NOT_FOUND for a program that is not
// there, ERROR_ACCESS_DENIED for one that may not be run, ERROR_BAD_EXE_FORMAT for one the
// host cannot start, ERROR_INVALID_PARAMETER for an empty command line.
[[nodiscard]] BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine, BOOL inheritHandles,
                                 DWORD creationFlags, const STARTUPINFOW* startupInfo,
                                 PROCESS_INFORMATION* information);
// STILL_ACTIVE while the program runs; its exit status once it has ended (a program ended
// by signal N gives 128 + N).
[[nodiscard]] BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// The arguments of a command line as CommandLineToArgvW splits them (the program first).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace platform
