// What a tree built with its tests adds to the platform library (HW_TEST_HOOKS): the
// package's library has none of it, and scripts/check-shipped-symbols.sh fails on any of
// these names in a shipped file. Only tests and test programs include this header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// Fixes the process's command line (GetCommandLine); an empty text returns to the
// process's own.
void SetCommandLine(std::string_view commandLine);

// Fixes the Windows path GetModuleFileName gives for the program; an empty text returns
// to the process's own.
void SetModuleFileName(std::string_view path);

// The requests that changed a service, in order: ("ControlService", name, control),
// ("StartService", name, 0), ("ChangeServiceConfig", name, start type) and
// ("DeleteService", name, 0).
struct ServiceRequest {
  std::string operation;
  std::string service;
  DWORD control = 0;
  bool operator==(const ServiceRequest&) const = default;
};
std::vector<ServiceRequest> ServiceRequests();
void ClearServiceRequests();

// The names of the scheduler's items Terminate was called on, in order.
std::vector<std::string> TerminatedTasks();

// From Start until Stop the texts of this process (debug lines and system events alike)
// are kept, in order, instead of reaching the system log; Stop returns them.
void StartDebugOutputCapture();
std::vector<std::string> StopDebugOutputCapture();

}  // namespace platform
