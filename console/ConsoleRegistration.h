// The console's stand-in registration in the machine's registry (HKLM\SOFTWARE\Classes):
// its AppID, the context-scan class and the three sink classes, and the type library.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace hwconsole {

// Writes every entry; programPath is the Windows path of the running program.
// ERROR_SUCCESS or the first failing error.
LONG RegisterConsole(const std::string& programPath);
// Removes every entry; entries already absent are no failure.
LONG UnregisterConsole();

}  // namespace hwconsole
