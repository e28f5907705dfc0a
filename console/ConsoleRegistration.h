// The console's stand-in registration in the machine's registry (HKLM\SOFTWARE\Classes):
// its AppID, the context-scan class and the three sink classes, and the type library;
// and the command-line switches that ask for it.
#pragma once

#include <QStringList>

#include <string>

#include "platform/win_types.h"

namespace hwconsole {

enum class StartKind { kOrdinary, kRegServer, kUnregServer, kEmbedding };

// The first argument decides: "RegServer", "UnregServer", "Embedding" or "Automation"
// after '-' or '/', in any case; anything else (such as "0") is an ordinary start.
StartKind ParseStartKind(const QStringList& arguments);

// Writes every entry; programPath is the Windows path of the running program.
// ERROR_SUCCESS or the first failing error.
LONG RegisterConsole(const std::string& programPath);
// Removes every entry; entries already absent are no failure.
LONG UnregisterConsole();

}  // namespace hwconsole
