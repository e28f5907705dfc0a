#include "platform/posix/faults.h"

#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/machine.h"

namespace platform {

namespace {

struct Fault {
  std::string operation;
  std::string hostPath;
  DWORD error;
  std::string machine;  // the machine root it was injected for
};

std::mutex gMutex;
std::vector<Fault> gFaults;

}  // namespace

void InjectFault(std::string_view operation, std::string_view hostPath, DWORD error) {
  std::lock_guard lock(gMutex);
  gFaults.push_back(Fault{std::string(operation), std::string(hostPath), error, MachineRoot()});
}

void ClearFaults() {
  std::lock_guard lock(gMutex);
  gFaults.clear();
}

bool Faulted(std::string_view operation, std::string_view hostPath) {
  std::lock_guard lock(gMutex);
  if (gFaults.empty()) return false;
  const std::string machine = MachineRoot();
  for (const Fault& fault : gFaults) {
    if (fault.machine == machine && fault.operation == operation &&
        (fault.hostPath.empty() || fault.hostPath == hostPath)) {
      SetLastError(fault.error);
      return true;
    }
  }
  return false;
}

}  // namespace platform
