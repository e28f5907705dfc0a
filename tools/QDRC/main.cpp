// QDRC: applies at log-on the registry repairs the engine left in the system folder.
#include <cstdio>
#include <string>

#include "platform/sysinfo.h"
#include "tools/QDRC/RegRebootCleaner.h"

int main() {
  std::string system;
  if (platform::GetSystemDirectory(system) == 0 || system.empty()) {
    std::fputs("Could not locate system directory.\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  qdrc::ProcessFixFile(system);
  return 0;
}
