// Starting a program and waiting for it: the command processor of the recovery actions.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// Runs the host program argv[0] (a host path) with argv, no console and no handles of
// ours (standard streams on the null device), and waits for it. TRUE with its exit code
// (128 + the signal that ended it); FALSE with the last error when it could not start.
BOOL RunProgramAndWait(const std::vector<std::string>& argv, DWORD* exitCode);

}  // namespace platform
