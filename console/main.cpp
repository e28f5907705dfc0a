// HwGui: the console program.
#include <QApplication>

#include "console/ConsoleApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  return hwconsole::RunConsoleProgram(arguments);
}
