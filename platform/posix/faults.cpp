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
  bool countOnly = false;
  std::size_t count = 0;
};

std::mutex gMutex;
std::vector<Fault> gFaults;

}  // namespace

void InjectFault(std::string_view operation, std::string_view hostPath, DWORD error) {
  std::lock_guard lock(gMutex);
  gFaults.push_back(Fault{std::string(operation), std::string(hostPath), error, MachineRoot()});
}

void CountCalls(std::string_view operation, std::string_view hostPath) {
  std::lock_guard lock(gMutex);
  gFaults.push_back(Fault{std::string(operation), std::string(hostPath), ERROR_SUCCESS, MachineRoot(), true, 0});
}

std::size_t CallCount(std::string_view operation, std::string_view hostPath) {
  std::lock_guard lock(gMutex);
  for (const Fault& fault : gFaults) {
    if (fault.countOnly && fault.operation == operation && fault.hostPath == hostPath) return fault.count;
  }
  return 0;
}

void ClearFaults() {
  std::lock_guard lock(gMutex);
  gFaults.clear();
}

bool Faulted(std::string_view operation, std::string_view hostPath) {
  std::lock_guard lock(gMutex);
  if (gFaults.empty()) return false;
  const std::string machine = MachineRoot();
  for (Fault& fault : gFaults) {
    if (fault.machine == machine && fault.operation == operation &&
        (fault.hostPath.empty() || fault.hostPath == hostPath)) {
      if (fault.countOnly) {
        ++fault.count;
        continue;
      }
      SetLastError(fault.error);
      return true;
    }
  }
  return false;
}

}  // namespace platform
