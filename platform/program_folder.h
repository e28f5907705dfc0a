// The Windows path of the running program's folder.
#pragma once

#include <string>

namespace platform {

// The program's path up to its last backslash; empty when the program lies outside every
// drive or its path holds no backslash.
std::string ProgramFolder();

}  // namespace platform
