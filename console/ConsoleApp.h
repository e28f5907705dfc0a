// The console program: the single-instance rule, the command line, the context-scan
// class, the service links, the main window's run and the shut-down.
#pragma once

#include <QStringList>

namespace hwconsole {

enum class StartKind { kOrdinary, kRegServer, kUnregServer, kEmbedding };

// The first argument decides: "RegServer", "UnregServer", "Embedding" or "Automation"
// after '-' or '/', in any case; anything else (such as "0") is an ordinary start.
StartKind ParseStartKind(const QStringList& arguments);

// Runs the program (arguments without the program's name); the exit code.
int RunConsoleProgram(const QStringList& arguments);

}  // namespace hwconsole
