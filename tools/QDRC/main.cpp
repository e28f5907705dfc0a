// QDRC: applies at log-on the registry repairs the engine left in the system folder.
#include <cstdio>
#include <string>

#include "platform/sysinfo.h"
#include "tools/QDRC/RegRebootCleaner.h"
#include "platform/program_options.h"

int main(int argc, char** argv) {
  if (platform::AnswerProgramOptions(
          argc, argv, "QDRC.exe",
          "usage: QDRC.exe\nCarries out the registry repairs the threat engine left for the next start,\n"
          "on the machine HARROWIND_MACHINE or /etc/default/harrowind names.\n"
          "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  std::string system;
  // The system folder fits a 260-character buffer, or it is not found.
  const UINT length = platform::GetSystemDirectory(system);
  if (length == 0 || length > 260 || system.empty()) {
    std::fputs("Could not locate system directory.\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  qdrc::ProcessFixFile(system);
  return 0;
}
