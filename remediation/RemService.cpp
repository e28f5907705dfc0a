// The service exports: each opens the service control manager and the service with the
// access its operation needs, and counts the errors its table tolerates as success.
#include <string>

#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "remediation/SystemSide.h"

namespace rem {
namespace {

// Bit flags, so that an operation can accept several errors at once: kNotActive | kMissing is 2 +
// 4 = 6, and each bit is tested separately. New entries must be powers of two.
enum Tolerates : unsigned {
  kNone = 0,
  kAlreadyRunning = 1,
  kNotActive = 2,
  kMissing = 4,
  kMarkedForDelete = 8,
};

// One row of an operation's rules: how it appears in the log, the access to request and the errors
// that still count as success.
struct ServiceOperation {
  const char* method;  // the log's name
  const char* verb;    // "Failed to <verb> service"
  // Only the right the operation needs is requested, so a caller with limited rights is not
  // refused for access it would not use.
  DWORD access;
  unsigned tolerates;
};

// Runs one operation on a service, from opening the control manager to closing both handles.
// operation must return FALSE on failure and leave the reason in the last error, because that is
// what decides between tolerated and failed. context is passed through untouched and lets Query
// hand back its result.
std::int32_t ServiceCall(const ServiceOperation& op, const RemWChar* serviceName,
                         BOOL (*operation)(SC_HANDLE service, void* context), void* context = nullptr) {
  ScopeTrace trace(op.method);
  const std::string name = Narrow(serviceName);
  SC_HANDLE manager = platform::OpenSCManager("", "", SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    trace.LogError("%s: Failed to open SCM, errorCode=<%d>", op.method, platform::GetLastError());
    return kFailed;
  }
  std::int32_t status = kFailed;
  SC_HANDLE service = platform::OpenService(manager, name, op.access);
  if (service == nullptr) {
    // Taken at once, before logging or closing handles can replace the last error.
    const DWORD error = platform::GetLastError();
    // A missing service shows up when it is opened, so kMissing is tested only here. The other
    // flags concern errors of the operation itself and are tested after it has run.
    if (error == ERROR_SERVICE_DOES_NOT_EXIST && (op.tolerates & kMissing) != 0) {
      trace.LogMessage("%s: Service does not exist, serviceName=<%s>", op.method, name);
      status = kOk;
    } else {
      trace.LogError("%s: Failed to open service, serviceName=<%s>, errorCode=<%d>", op.method, name, error);
    }
    // No service handle exists on this path, so only the manager is closed.
    platform::CloseServiceHandle(manager);
    return status;
  }
  if (operation(service, context)) {
    status = kOk;
  } else {
    const DWORD error = platform::GetLastError();
    if (error == ERROR_SERVICE_ALREADY_RUNNING && (op.tolerates & kAlreadyRunning) != 0) {
      trace.LogMessage("%s: Service already running, serviceName=<%s>", op.method, name);
      status = kOk;
    } else if (error == ERROR_SERVICE_NOT_ACTIVE && (op.tolerates & kNotActive) != 0) {
      trace.LogMessage("%s: Service not active, serviceName=<%s>", op.method, name);
      status = kOk;
    } else if (error == ERROR_SERVICE_MARKED_FOR_DELETE && (op.tolerates & kMarkedForDelete) != 0) {
      trace.LogMessage("%s: Service marked for delete, serviceName=<%s>", op.method, name);
      status = kOk;
    } else {
      // The verb is put into the format before the arguments are filled in, so for start the line
      // reads "Failed to start service". As it becomes part of the format, a verb must not contain
      // a percent sign.
      const std::string format = std::string("%s: Failed to ") + op.verb + " service, serviceName=<%s>, errorCode=<%d>";
      trace.LogError(format, op.method, name, error);
    }
  }
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
  return status;
}

// Passes no arguments to the service. StartService can return while the service is still starting,
// so success does not mean it is running yet.
BOOL Start(SC_HANDLE service, void*) { return platform::StartService(service, 0, nullptr); }
BOOL Stop(SC_HANDLE service, void*) {
  // ControlService requires a place for the status; its content is not used here. The stop is only
  // requested, and the service may still be in its stop-pending state when this returns.
  SERVICE_STATUS status{};
  return platform::ControlService(service, SERVICE_CONTROL_STOP, &status);
}
BOOL Pause(SC_HANDLE service, void*) {
  SERVICE_STATUS status{};
  return platform::ControlService(service, SERVICE_CONTROL_PAUSE, &status);
}
BOOL Continue(SC_HANDLE service, void*) {
  SERVICE_STATUS status{};
  return platform::ControlService(service, SERVICE_CONTROL_CONTINUE, &status);
}
BOOL Disable(SC_HANDLE service, void*) {
  // Only the start type changes. A service that is running keeps running until it is stopped
  // separately.
  return platform::ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE);
}
BOOL Enable(SC_HANDLE service, void*) {
  // Enabling sets the start type to on demand, whatever it was before Disable; a service that once
  // started automatically does not get that back. It is not started either.
  return platform::ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE);
}
// Windows only marks the service here. It disappears once it has stopped and the open handles to
// it are closed, among them the one ServiceCall still holds.
BOOL Delete(SC_HANDLE service, void*) { return platform::DeleteService(service); }
BOOL Query(SC_HANDLE service, void* context) {
  // context must point to a SERVICE_STATUS that outlives the call.
  return platform::QueryServiceStatus(service, static_cast<SERVICE_STATUS*>(context));
}

// Shared body of the exports that need nothing but a service name. Params may be any parameter
// block with a serviceName member. The lambda captures by reference, so it relies on RunExport
// calling it before returning.
template <typename Params>
std::int32_t ServiceExport(const char* exportName, const Params* params, const ServiceOperation& op,
                           BOOL (*operation)(SC_HANDLE, void*)) {
  return RunExport(exportName, params, [&](const Params& p) -> std::int32_t {
    if (!Present(p.serviceName)) return kInvalidArgument;
    return ServiceCall(op, p.serviceName, operation);
  });
}

}  // namespace
}  // namespace rem

using namespace rem;

// A service that is running already counts as started, but a missing one is a failure, since the
// requested state cannot be reached.
REM_EXPORT RemStatus RemServiceStart(const RemServiceStartParams* params) {
  return ServiceExport("RemServiceStart", params,
                       {"ProcessUtils::StartThisService", "start", SERVICE_START, kAlreadyRunning}, &Start);
}

// A service that is not running or does not exist is as good as stopped, so both errors are
// tolerated.
REM_EXPORT RemStatus RemServiceStop(const RemServiceStopParams* params) {
  return ServiceExport("RemServiceStop", params,
                       {"ProcessUtils::StopThisService", "stop", SERVICE_STOP, kNotActive | kMissing}, &Stop);
}

REM_EXPORT RemStatus RemServicePause(const RemServicePauseParams* params) {
  return ServiceExport("RemServicePause", params,
                       {"ProcessUtils::PauseThisService", "pause", SERVICE_PAUSE_CONTINUE, kNotActive | kMissing},
                       &Pause);
}

// Nothing is tolerated: a service that is not active cannot be resumed, and that is reported as
// kFailed.
REM_EXPORT RemStatus RemServiceResume(const RemServiceResumeParams* params) {
  return ServiceExport("RemServiceResume", params,
                       {"ProcessUtils::ResumeThisService", "resume", SERVICE_PAUSE_CONTINUE, kNone}, &Continue);
}

// A missing service cannot start, so it counts as disabled; RemServiceEnable treats the same case
// as a failure.
REM_EXPORT RemStatus RemServiceDisable(const RemServiceDisableParams* params) {
  return ServiceExport("RemServiceDisable", params,
                       {"ProcessUtils::DisableThisService", "disable", SERVICE_CHANGE_CONFIG, kMissing}, &Disable);
}

REM_EXPORT RemStatus RemServiceEnable(const RemServiceEnableParams* params) {
  return ServiceExport("RemServiceEnable", params,
                       {"ProcessUtils::EnableThisService", "enable", SERVICE_CHANGE_CONFIG, kNone}, &Enable);
}

// A service that is gone or already marked for deletion gives kOk, so the call can be repeated.
REM_EXPORT RemStatus RemServiceDelete(const RemServiceDeleteParams* params) {
  return ServiceExport(
      "RemServiceDelete", params,
      {"ProcessUtils::DeleteThisService", "delete", DELETE_SERVICE_ACCESS, kMarkedForDelete | kMissing}, &Delete);
}

// Calls ServiceCall directly instead of going through ServiceExport, because it has to pass a
// place for the status. outState is not written when the query fails.
REM_EXPORT RemStatus RemServiceQueryStatus(const RemServiceQueryStatusParams* params) {
  return RunExport("RemServiceQueryStatus", params, [](const RemServiceQueryStatusParams& p) -> std::int32_t {
    if (!Present(p.serviceName) || p.outState == nullptr) return kInvalidArgument;
    SERVICE_STATUS status{};
    const std::int32_t result =
        ServiceCall({"ProcessUtils::QueryThisServiceStatus", "query", SERVICE_QUERY_STATUS, kNone}, p.serviceName,
                    &Query, &status);
    if (result != kOk) return result;
    switch (status.dwCurrentState) {
      // The four pending states are merged into one, so a caller learns that a change is under way
      // but not in which direction.
      case SERVICE_START_PENDING:
      case SERVICE_STOP_PENDING:
      case SERVICE_CONTINUE_PENDING:
      case SERVICE_PAUSE_PENDING: *p.outState = REM_SERVICE_CHANGING; break;
      case SERVICE_PAUSED: *p.outState = REM_SERVICE_PAUSED; break;
      case SERVICE_RUNNING: *p.outState = REM_SERVICE_RUNNING; break;
      case SERVICE_STOPPED: *p.outState = REM_SERVICE_STOPPED; break;
      default: break;
    }
    return kOk;
  });
}
