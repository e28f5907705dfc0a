// The console program: the single-instance rule, the command line, the context-scan
// class, the service links, the main window's run and the shut-down.
#pragma once

#include <QStringList>

namespace hwconsole {

// Runs the program (arguments without the program's name); the exit code.
int RunConsoleProgram(const QStringList& arguments);

}  // namespace hwconsole
