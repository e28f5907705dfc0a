// A stand-in service control manager. The installed services are the sub-keys of
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services that carry a "Type" value; their
// states live in the machine root's "services" file, one service a line:
//
//   Name state [stop=refuse|pending]
//
// with the state stopped, start_pending, stop_pending, running, continue_pending,
// pause_pending or paused (a service not listed is stopped). stop=refuse makes a stop
// request fail with ERROR_SERVICE_CANNOT_ACCEPT_CTRL, stop=pending leaves the service
// stop-pending. A stop, start, pause or continue takes effect at once; deleting a stopped
// service removes its key, deleting a running one marks it and removes it when it stops.
// The start type is the key's "Start" value. Failures set the last error with the Windows
// service error codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

// Errors of the start and start-type calls.
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD DELETE_SERVICE_ACCESS = 0x00010000;  // DELETE

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

// Start types ("Start" value), and the "leave as it is" of ChangeServiceConfig.
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

namespace platform {

// The local machine's manager (machineName empty). Outside the NT family:
// ERROR_CALL_NOT_IMPLEMENTED.
[[nodiscard]] SC_HANDLE OpenSCManager(std::string_view machineName, std::string_view databaseName, DWORD access);
// ERROR_SERVICE_DOES_NOT_EXIST for a name that is not installed (compared without
// regard to case), ERROR_INVALID_NAME for an empty one.
[[nodiscard]] SC_HANDLE OpenService(SC_HANDLE manager, std::string_view serviceName, DWORD access);
[[nodiscard]] BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// SERVICE_CONTROL_STOP, _PAUSE, _CONTINUE (SERVICE_PAUSE_CONTINUE access) and
// _INTERROGATE. Any of the first three on a stopped service gives
// ERROR_SERVICE_NOT_ACTIVE; pausing a running service pauses it, continuing a paused one
// runs it again.
[[nodiscard]] BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// Needs SERVICE_START; the arguments are ignored. A service not stopped gives
// ERROR_SERVICE_ALREADY_RUNNING, a disabled one ERROR_SERVICE_DISABLED; otherwise it runs.
[[nodiscard]] BOOL StartService(SC_HANDLE service, DWORD argumentCount, const char* const* arguments);
// Needs SERVICE_CHANGE_CONFIG. Only the start type can change here (SERVICE_NO_CHANGE
// keeps it); the other settings must be SERVICE_NO_CHANGE (ERROR_INVALID_PARAMETER).
[[nodiscard]] BOOL ChangeServiceConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl);
// ERROR_SERVICE_MARKED_FOR_DELETE when it is already marked.
[[nodiscard]] BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

}  // namespace platform
