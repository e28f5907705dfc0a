#include "platform/machine.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex gMutex;
std::string gOverride;
std::atomic<unsigned> gGeneration{1};

std::string DefaultRoot() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.harrowind/machine";
  }
  return "/tmp/harrowind-machine-" + std::to_string(::getuid());
}

}  // namespace

std::string MachineRoot() {
  {
    std::lock_guard lock(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  if (const char* env = std::getenv(kMachineRootVariable); env != nullptr && *env != '\0') return env;
  return DefaultRoot();
}

void SetMachineRoot(std::string_view hostFolder) {
  {
    std::lock_guard lock(gMutex);
    gOverride.assign(hostFolder);
  }
  gGeneration.fetch_add(1);
}

unsigned MachineGeneration() { return gGeneration.load(); }

}  // namespace platform
