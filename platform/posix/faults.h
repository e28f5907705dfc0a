// Failures that tests inject into this process's machine: every later call of an
// operation on one host path (or on any path) fails with a chosen error, while the
// machine root stays the one they were injected for, or until they are cleared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// operation is the Win32 name ("MoveFileEx", "GetVersionEx", ...); an empty host path
// matches every path.
void InjectFault(std::string_view operation, std::string_view hostPath, DWORD error);
void ClearFaults();

// Counts, from now on, the calls of an operation on one host path without failing them.
void CountCalls(std::string_view operation, std::string_view hostPath);
std::size_t CallCount(std::string_view operation, std::string_view hostPath);

// True, with the last error set, when a fault is injected for this call.
bool Faulted(std::string_view operation, std::string_view hostPath = {});

}  // namespace platform
