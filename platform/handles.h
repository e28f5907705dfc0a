// Handles of kernel objects (semaphores, files, volumes, file mappings): one table per
// process, so a closed or made-up handle fails cleanly instead of being followed.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

namespace platform {

// FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

}  // namespace platform
