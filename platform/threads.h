// Ids of the calling thread and process.
#pragma once

#include "platform/win_types.h"

namespace platform {

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

}  // namespace platform
