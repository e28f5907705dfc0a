// The console user's own state folder: "$XDG_STATE_HOME/harrowind", else
// "$HOME/.local/state/harrowind", private to the user (0700). What the console keeps for
// one user (the first run done) lives there, never in the machine's settings, which are
// root's.
#pragma once

#include <QString>

namespace hwconsole {

// The folder, made when missing; empty (with a debug line) when there is no absolute
// place for it or it cannot be made.
QString UserStateFolder();

// Whether this user's console has run before; MarkConsoleRun remembers that it has.
bool ConsoleRanBefore();
bool MarkConsoleRun();

}  // namespace hwconsole
