// The frame's diagnostics channel: errors, warnings and diagnostic messages of every
// plug-in, and assertion warnings that never stop the process. They are log lines of the
// default trace log's source "ubl"; by default errors and warnings reach the debugger
// output (the system log) and diagnostic messages are dropped.
#pragma once

#include <cstdint>
#include <string>

namespace ubl {

// Message levels: 1 error, 2 warning, 3 diagnostic. The channel passes a message whose
// level is at most the channel's (2 by default); a level above 4 is ignored.
void SetLogLevel(int level);
int LogLevel();

// The default log's line callback: receives (level + 2, line) instead of the debugger
// output when set. For hosts and tests.
using LineCallback = void (*)(int level, const char* text);
void SetLineCallback(LineCallback callback);

}  // namespace ubl

// Texts are cut at 2048 UTF-16 units, prefix included. Each call formats in its own
// buffer, so threads never share one.
void ublError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ublWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ublDiag(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%s: WX_ASSERT failed: %s" as a warning; the caller goes on.
void ublAssertFailed(const char* function, const char* condition);
// "%s failed with error %d: %s" with the system's text for the code.
void ublReportSystemError(const char* function, std::uint32_t code);

#define WX_ASSERT(function, condition)                       \
  do {                                                       \
    if (!(condition)) ublAssertFailed(function, #condition); \
  } while (0)
