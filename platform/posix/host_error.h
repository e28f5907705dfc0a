// The Windows error number for a host errno.
#pragma once

#include "platform/win_types.h"

namespace platform {

DWORD ErrorFromErrno(int error);
// Sets the last error from errno and returns FALSE, for one-line failure paths.
BOOL FailFromErrno(int error);

}  // namespace platform
