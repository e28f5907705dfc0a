// QDBD: the boot-time delete program, run once early at boot from its BootExecute entry.
#include <cstdio>
#include <string>

#include "platform/modules.h"
#include "tools/QDBD/BootDelete.h"

int main() {
  // The rootkit engine is loaded from the program's own folder, when that is on a drive.
  std::string program;
  std::string folder;
  if (platform::GetModuleFileName(nullptr, program) != 0) {
    const std::size_t slash = program.rfind('\\');
    if (slash != std::string::npos) folder = program.substr(0, slash);
  }
  qdbd::RunBootDelete(folder, stdout);
  return 0;
}
