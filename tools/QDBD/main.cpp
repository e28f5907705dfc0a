// QDBD: the boot-time delete program, run once early at boot from its BootExecute entry.
#include <cstdio>
#include <string>

#include "platform/program_folder.h"
#include "tools/QDBD/BootDelete.h"
#include "platform/program_options.h"

int main(int argc, char** argv) {
  if (platform::AnswerProgramOptions(
          argc, argv, "QDBD.exe",
          "usage: QDBD.exe\nDeletes at boot the files the threat engine scheduled for it, on the machine\n"
          "HARROWIND_MACHINE or /etc/default/harrowind names.\n"
          "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  // The rootkit engine is loaded from the program's own folder, when that is on a drive.
  qdbd::RunBootDelete(platform::ProgramFolder(), stdout);
  return 0;
}
