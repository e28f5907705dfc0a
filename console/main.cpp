// HwGui: the console program.
#include <QApplication>

#include "console/ConsoleApp.h"
#include "platform/program_options.h"

int main(int argc, char** argv) {
  // Answered before QApplication is built, so help and version work without a display.
  if (platform::AnswerProgramOptions(
          argc, argv, "HwGui",
          "usage: HwGui [OPTION]...\nThe tray console of the scan and protection services (one per user).\n"
          "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  QApplication application(argc, argv);
  QStringList arguments = QApplication::arguments();
  // Drops the program's name. Qt has already taken out the options it handles itself.
  arguments.removeFirst();
  return hwconsole::RunConsoleProgram(arguments);
}
