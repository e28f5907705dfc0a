// An exclusive lock on a folder that every process of the machine honours, for the
// load, change and save of a file that several programs rewrite whole: a whole-file
// replace swaps the file itself, so the lock is on the folder. Advisory: only takers of
// the same lock wait for it.
#pragma once

#include <string_view>

#include "platform/handles.h"
#include "platform/win_types.h"

namespace platform {

// Waits for the lock and returns its handle; CloseHandle (or the end of the process)
// releases it. INVALID_HANDLE_VALUE with the last error on failure: ERROR_PATH_NOT_FOUND
// when the folder is missing, is not a folder, or is a link (never followed).
[[nodiscard]] HANDLE LockFolder(std::string_view path);

}  // namespace platform
