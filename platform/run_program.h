// Starting a program and waiting for it: the command processor of the recovery actions.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// Runs the host program argv[0] with argv, no console and no handles of ours (standard
// streams on the null device), and waits for it. argv[0] is an absolute host path that
// only root or this process's user can change (platform/trusted_files.h); others are
// refused. TRUE with its exit code (128 + the signal that ended it); FALSE with the last
// error when it could not start.
[[nodiscard]] BOOL RunProgramAndWait(const std::vector<std::string>& argv, DWORD* exitCode);

}  // namespace platform
