// The debugger output (OutputDebugString): diagnostics no user sees. On this host each
// text is one line of the system log at debug priority. Tests capture the lines instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The text ends at its first NUL, as a C string does.
void OutputDebugString(std::string_view text);

// For tests: from Start until Stop the texts of this process are kept, in order, instead
// of reaching the system log; Stop returns them.
void StartDebugOutputCapture();
std::vector<std::string> StopDebugOutputCapture();

}  // namespace platform
