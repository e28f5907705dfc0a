// Whether a process runs under WOW64 ("kernel32.dll" from Windows XP SP2 on). This machine
// is 32-bit, so the answer is always no.
#pragma once

#include "platform/win_types.h"

namespace platform {

// *wow64 = FALSE; FALSE with ERROR_INVALID_HANDLE for a handle that is not a process's.
[[nodiscard]] BOOL IsWow64Process(HANDLE process, BOOL* wow64);

}  // namespace platform

using PFN_IsWow64Process = BOOL (*)(HANDLE, BOOL*);
