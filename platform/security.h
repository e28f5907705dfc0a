// The calling process's access token, as far as the engine adjusts it: privileges looked
// up by name, enabled and restored. Threads never impersonate here, so a thread has no
// token of its own (ERROR_NO_TOKEN). An enabled "SeDebugPrivilege" opens fixture
// processes that refuse ordinary access (platform/process_table.h); on the host it
// changes nothing.
#pragma once

#include <string_view>

#include "platform/win_types.h"

inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;

inline constexpr const char* SE_DEBUG_NAME = "SeDebugPrivilege";

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

namespace platform {

// The pseudo handle of the calling thread.
HANDLE GetCurrentThread();

// Only the calling process (GetCurrentProcess()) and thread have tokens to open.
[[nodiscard]] BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
[[nodiscard]] BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, HANDLE* token);

// ERROR_NO_SUCH_PRIVILEGE for a name this layer does not know.
[[nodiscard]] BOOL LookupPrivilegeValue(std::string_view systemName, std::string_view name, LUID* luid);
// Needs TOKEN_ADJUST_PRIVILEGES (and TOKEN_QUERY for the previous state). Succeeds with
// ERROR_NOT_ALL_ASSIGNED as the last error when a privilege to enable is not held,
// else with ERROR_SUCCESS. previousState (may be null) receives the prior state of the
// privileges changed; bufferLength is its size in bytes.
[[nodiscard]] BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                                         DWORD bufferLength, TOKEN_PRIVILEGES* previousState, DWORD* returnLength);

// Whether the process's token has the privilege enabled now.
bool IsPrivilegeEnabled(std::string_view name);
// Whether the process holds the privilege at all (default: it holds SeDebugPrivilege,
// as an administrator does). A new machine root (SetMachineRoot) starts a fresh token:
// the defaults held, nothing enabled.
void SetPrivilegeHeld(std::string_view name, bool held);

}  // namespace platform
