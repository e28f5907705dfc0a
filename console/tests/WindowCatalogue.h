// Every top-level window and dialog of the console, made one after another over a console
// (its seams as shipped) and handed to a visitor with a name, for the text-fit test and
// the screenshots. The main window comes first, shown.
#pragma once

#include <functional>

class QWidget;

namespace hwconsole {
class Console;
class MainWindow;
}  // namespace hwconsole

namespace hwconsole::testing {

class FakeServiceLinks;

// Lays what a machine in use holds in the program folder, as the windows read it: records
// of each kind with long threat names and the widest dates, quarantined items with long
// original paths from the scanner, real-time protection and the user, the statistics'
// last scan and update; and the definitions' answer of links.
void LoadRealisticData(FakeServiceLinks& links);

using WindowVisitor = std::function<void(const char* name, QWidget& window)>;

// The console's windows besides the main window (dialogs, sheets, prompts).
void VisitConsoleDialogs(Console& console, const WindowVisitor& visit);

}  // namespace hwconsole::testing
