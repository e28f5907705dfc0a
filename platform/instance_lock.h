// One running instance of a program per user, as a named mutex without a global prefix
// gives on Windows: a lock that the first instance takes and holds until it closes the
// handle or ends; a later instance of the same user finds it taken.
#pragma once

#include <string_view>

#include "platform/handles.h"
#include "platform/win_types.h"

namespace platform {

// The lock's handle; INVALID_HANDLE_VALUE with ERROR_ALREADY_EXISTS when another holder
// has it, or with the system's error when the lock file cannot be made. The name must be
// a plain name (no separator).
[[nodiscard]] HANDLE TakeInstanceLock(std::string_view name);

}  // namespace platform
