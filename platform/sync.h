// Kernel objects for synchronisation: semaphores and waits, in Win32 shape.
#pragma once

#include "platform/handles.h"
#include "platform/win_types.h"

namespace platform {

// Null with the last error when the counts are invalid.
[[nodiscard]] HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount);
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error (ERROR_INVALID_HANDLE).
[[nodiscard]] DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
[[nodiscard]] BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount);

}  // namespace platform
