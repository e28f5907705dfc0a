// A module that links the platform layer, as the engine and its cores do: it tells what the
// layer shows it, for the test that a process has one layer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/caller_access.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/posix/faults.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// The uid the thread acts for; -1 when it acts for itself.
PROBE_EXPORT std::int64_t HwLayerProbeActingUid() {
  const platform::CallerIdentity* caller = platform::ActingCaller();
  return caller == nullptr ? -1 : static_cast<std::int64_t>(caller->uid);
}

// The machine root in force, cut to fit size bytes with its terminator.
PROBE_EXPORT void HwLayerProbeMachineRoot(char* buffer, std::size_t size) {
  const std::string root = platform::MachineRoot();
  const std::size_t n = std::min(root.size(), size - 1);
  std::memcpy(buffer, root.data(), n);
  buffer[n] = '\0';
}

PROBE_EXPORT int HwLayerProbeFaulted(const char* operation, const char* hostPath) {
  return platform::Faulted(operation, hostPath) ? 1 : 0;
}

PROBE_EXPORT int HwLayerProbeCloseHandle(HANDLE handle) { return platform::CloseHandle(handle); }
