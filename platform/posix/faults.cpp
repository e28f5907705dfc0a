/*
 * Keeps two lists behind one mutex, one for file operations and one for registry keys, and answers
 * from them whether a call should fail. Entries are stamped with the machine root in force when
 * they were added and match a call only while that root is current, so they lie dormant when it
 * changes. An atomic flag lets callers skip the registry list without a lock.
 */
#include "platform/posix/faults.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

struct Fault {
  std::string operation;
  std::string hostPath;
  DWORD error;
  std::string machine;  // the machine root it was injected for
  // Such an entry never fails a call: Faulted raises count and searches on, so a failing entry
  // added later for the same path still takes effect.
  bool countOnly = false;
  std::size_t count = 0;
};

struct KeyFault {
  std::string keyPath;  // upper-cased
  RegistryFault fault;
  std::string machine;
};

std::mutex gMutex;
std::vector<Fault> gFaults;
std::vector<KeyFault> gKeyFaults;
std::atomic<bool> gAnyKeyFault{false};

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
  gKeyFaults.clear();
  gAnyKeyFault = false;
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
      // The first failing match in the order of adding decides the error; entries behind it are
      // not reached.
      SetLastError(fault.error);
      return true;
    }
  }
  return false;
}

void InjectRegistryFault(std::string_view keyPath, const RegistryFault& fault) {
  std::string key = ToUpperAscii(keyPath);
  const std::string machine = MachineRoot();
  std::lock_guard lock(gMutex);
  // Replaces an earlier fault of the same key and root, so at most one can match in
  // FindRegistryFault.
  std::erase_if(gKeyFaults, [&](const KeyFault& k) { return k.keyPath == key && k.machine == machine; });
  gKeyFaults.push_back(KeyFault{std::move(key), fault, machine});
  // Stays set until ClearFaults, even when the machine root changes, so true means only that
  // FindRegistryFault is worth asking.
  gAnyKeyFault = true;
}

LONG RegInjectFault(std::string_view path, DWORD openError, DWORD enumError, DWORD enumAfter) {
  // Faults are kept by the stored path of the key, so the hive is named in full.
  InjectRegistryFault(path, RegistryFault{openError, enumError, enumAfter});
  return ERROR_SUCCESS;
}

bool AnyRegistryFault() { return gAnyKeyFault.load(std::memory_order_relaxed); }

bool FindRegistryFault(std::string_view keyPath, RegistryFault& fault) {
  const std::string key = ToUpperAscii(keyPath);
  const std::string machine = MachineRoot();
  std::lock_guard lock(gMutex);
  for (const KeyFault& k : gKeyFaults) {
    if (k.keyPath == key && k.machine == machine) {
      fault = k.fault;
      return true;
    }
  }
  return false;
}

}  // namespace platform
