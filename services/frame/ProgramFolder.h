// The Windows path of the running program's folder: its path up to the last backslash.
#pragma once

#include <string>

namespace svcframe {

// Empty when the program lies outside every drive.
std::string ProgramFolder();

}  // namespace svcframe
