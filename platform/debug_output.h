// The debugger output (OutputDebugString): diagnostics no user sees. On this host each
// text is one line of the system log at debug priority, written only while the machine's
// setting switches debug lines on: the environment's DEBUGMODE (non-zero) and TRACEFLAGS
// (8), which every unit reads from the machine setting file. A tree built with its tests
// can capture the lines instead, whatever the switch says (platform/testkit/PlatformHooks.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The text ends at its first NUL, as a C string does.
void OutputDebugString(std::string_view text);

// Whether DEBUGMODE and TRACEFLAGS (either may be absent: null) let debug lines through:
// DEBUGMODE a non-zero number and TRACEFLAGS 8, the level that writes debug lines.
bool DebugLinesSwitchedOn(const char* debugMode, const char* traceFlags);

// Text as a log line may print it: each control character (below 0x20, and 0x7f) shown
// as \n, \r, \t or \xHH, so that a name cannot end its entry or forge another one, nor
// reach a terminal as an escape. Backslashes stay single (Windows paths are full of them);
// everything else, UTF-8 included, stays as it is.
std::string LogSafe(std::string_view text);

// A debug line as the system log takes it: its first line only, at most this many bytes
// (never a whole document), control characters shown as LogSafe shows them.
inline constexpr std::size_t kMaxDebugLineBytes = 480;
std::string DebugLogLine(std::string_view text);

// A line an admin acts on, written by code below the services (a refused file, an update
// applied or refused): always to the system log, facility daemon, at its priority, never
// switched off as debug lines are. Control characters shown as LogSafe shows them.
enum class SystemEventLevel : int { kError = 3, kWarning = 4, kNotice = 5 };
void ReportSystemEvent(SystemEventLevel level, std::string_view text);

}  // namespace platform
