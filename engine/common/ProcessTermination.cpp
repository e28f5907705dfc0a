// Ending processes, process trees and services.
#include <list>

#include "engine/common/NtDllUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/native.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform/unique_handle.h"

namespace {

constexpr DWORD kWalkLimit = 16;
constexpr std::size_t kTreeListStart = 32768;
constexpr UINT kKilledExitCode = 0xFFFFFFFF;

bool ReadVersion(OSVERSIONINFOW& info) {
  info = OSVERSIONINFOW{};
  info.dwOSVersionInfoSize = sizeof info;
  return platform::GetVersionEx(&info) != FALSE;
}

// Asks the approval callback, when there is one.
bool Approved(KillApprovalCallback approve, DWORD processId, void* context) {
  return approve == nullptr || approve(processId, nullptr, context) != FALSE;
}

// The step's own end: terminated when approved, unless spared.
DWORD FinishStep(DWORD processId, KillApprovalCallback approve, void* context, bool spareThis) {
  if (spareThis || !Approved(approve, processId, context)) return ERROR_SUCCESS;
  return KillProcess(processId) ? ERROR_SUCCESS : platform::GetLastError();
}

// Whether the walk may take one more step; counts it.
bool TakeStep(ScopeTrace& trace, DWORD processId, DWORD* counter) {
  if (*counter >= kWalkLimit) {
    trace.LogMessage("%s: Stopping recursion pid=%u children=%d", trace.Name(), processId, *counter);
    return false;
  }
  ++*counter;
  return true;
}

// A process's creation time, read with the least access that gives it.
bool CreationTime(DWORD processId, std::uint64_t& time) {
  platform::UniqueHandle process(platform::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (process.get() == nullptr) process.reset(platform::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (process.get() == nullptr) return false;
  FILETIME created{};
  const bool read = platform::GetProcessTimes(process.get(), &created, nullptr, nullptr, nullptr) != FALSE;
  time = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  return read;
}

// A child's step: its own descendants are walked and it is never spared.
KillTreeStep ChildStep(const KillTreeStep& parent) {
  KillTreeStep child = parent;
  child.descendants = true;
  child.spareThis = false;
  return child;
}

}  // namespace

BOOL KillProcess(DWORD processId) {
  ScopeTrace trace("KillProcess");
  platform::UniqueHandle process(platform::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (process.get() == nullptr) {
    if (platform::GetLastError() != ERROR_ACCESS_DENIED) return FALSE;
    OSVERSIONINFOW info;
    if (!ReadVersion(info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
      platform::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Access denied on the NT family: try again with the debug privilege enabled.
    platform::UniqueHandle token;
    const DWORD tokenAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
    if (!platform::OpenThreadToken(platform::GetCurrentThread(), tokenAccess, FALSE, token.put())) {
      if (platform::GetLastError() != ERROR_NO_TOKEN) return FALSE;
      if (!platform::OpenProcessToken(platform::GetCurrentProcess(), tokenAccess, token.put())) return FALSE;
    }
    TOKEN_PRIVILEGES enable{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD previousLength = 0;
    if (!platform::LookupPrivilegeValue("", SE_DEBUG_NAME, &enable.Privileges[0].Luid) ||
        !platform::AdjustTokenPrivileges(token.get(), FALSE, &enable, sizeof previous, &previous, &previousLength)) {
      return FALSE;
    }
    if (platform::GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
      platform::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    process.reset(platform::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    const DWORD openError = platform::GetLastError();
    // The open's outcome is the answer; the restore is best effort.
    static_cast<void>(platform::AdjustTokenPrivileges(token.get(), FALSE, &previous, 0, nullptr, nullptr));
    token.reset();
    if (process.get() == nullptr) {
      platform::SetLastError(openError);
      return FALSE;
    }
  }
  const BOOL terminated = platform::TerminateProcess(process.get(), kKilledExitCode);
  const DWORD error = platform::GetLastError();
  process.reset();
  if (!terminated) {
    platform::SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD KillProcessTreeNtHelper(const NativeProcessList& list, DWORD processId, const KillTreeStep& step) {
  ScopeTrace trace("KillProcessTreeNtHelper");
  if (step.counter == nullptr) return ERROR_INVALID_PARAMETER;
  if (!TakeStep(trace, processId, step.counter)) return ERROR_SUCCESS;
  if (step.descendants) {
    const NativeProcessEntry* self = nullptr;
    for (const NativeProcessEntry& entry : list.entries) {
      if (entry.processId == processId) self = &entry;
    }
    // A child is a process created no earlier than its parent: a younger parent id
    // belongs to a process that ended and whose id was reused.
    for (const NativeProcessEntry& entry : list.entries) {
      if (self != nullptr && entry.parentId == processId && entry.processId != processId &&
          entry.createTime >= self->createTime) {
        KillProcessTreeNtHelper(list, entry.processId, ChildStep(step));
      }
    }
  }
  return FinishStep(processId, step.approve, step.context, step.spareThis);
}

DWORD KillProcessTreeWinHelper(DWORD processId, const KillTreeStep& step) {
  ScopeTrace trace("KillProcessTreeWinHelper");
  if (step.counter == nullptr) return ERROR_INVALID_PARAMETER;
  if (!TakeStep(trace, processId, step.counter)) return ERROR_SUCCESS;
  if (step.descendants) {
    HMODULE kernel32 = platform::GetModuleHandle("kernel32.dll");
    const auto createSnapshot = kernel32 == nullptr
                                    ? nullptr
                                    : reinterpret_cast<PFN_CreateToolhelp32Snapshot>(
                                          platform::GetProcAddress(kernel32, "CreateToolhelp32Snapshot"));
    const auto first = kernel32 == nullptr
                           ? nullptr
                           : reinterpret_cast<PFN_Process32First>(platform::GetProcAddress(kernel32, "Process32First"));
    const auto next = kernel32 == nullptr
                          ? nullptr
                          : reinterpret_cast<PFN_Process32Next>(platform::GetProcAddress(kernel32, "Process32Next"));
    if (createSnapshot == nullptr || first == nullptr || next == nullptr) return ERROR_PROC_NOT_FOUND;
    const platform::UniqueHandle snapshot(createSnapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return platform::GetLastError();
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    if (!first(snapshot.get(), &entry)) {
      const DWORD error = platform::GetLastError();
      return error;
    }
    std::uint64_t parentTime = 0;
    const bool parentKnown = CreationTime(processId, parentTime);
    if (!parentKnown) {
      trace.LogDebug("%s: creation time of pid=%u unknown; its children are left alone\n", trace.Name(), processId);
    }
    do {
      std::uint64_t childTime = 0;
      if (parentKnown && entry.th32ParentProcessID == processId && entry.th32ProcessID != processId &&
          CreationTime(entry.th32ProcessID, childTime) && childTime >= parentTime) {
        KillProcessTreeWinHelper(entry.th32ProcessID, ChildStep(step));
      }
      entry.dwSize = sizeof entry;
    } while (next(snapshot.get(), &entry));
  }
  return FinishStep(processId, step.approve, step.context, step.spareThis);
}

BOOL KillProcessTree(DWORD processId, const KillTreeRequest& request) {
  ScopeTrace trace("KillProcessTree");
  const bool killChildren = request.killChildren;
  const bool killParents = request.killParents;
  const KillApprovalCallback approve = request.approve;
  void* const context = request.context;
  if (!killChildren && !killParents) {
    return Approved(approve, processId, context) ? KillProcess(processId) : TRUE;
  }
  if (killParents) {
    // Walking up could reach the shell or system processes: ancestors are left alone.
    trace.LogMessage("%s: ancestors of pid=%u are not terminated\n", trace.Name(), processId);
  }
  if (!killChildren) {
    platform::SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  OSVERSIONINFOW info;
  const bool ntRoute = ReadVersion(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion < 5;
  DWORD counter = 0;
  const KillTreeStep root{
      .descendants = true, .spareThis = false, .approve = approve, .context = context, .counter = &counter};
  DWORD code = ERROR_SUCCESS;
  if (ntRoute) {
    HMODULE ntdll = platform::GetModuleHandle("ntdll.dll");
    const auto query = ntdll == nullptr ? nullptr
                                        : reinterpret_cast<PFN_ZwQuerySystemInformation>(
                                              platform::GetProcAddress(ntdll, "ZwQuerySystemInformation"));
    if (query == nullptr) {
      platform::SetLastError(ERROR_PROC_NOT_FOUND);
      return FALSE;
    }
    std::vector<BYTE> buffer;
    const NTSTATUS status = NtDllUtils::QueryProcessList(query, kTreeListStart, buffer);
    if (status == STATUS_NO_MEMORY) {
      platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    if (!NT_SUCCESS(status)) {
      platform::SetLastError(static_cast<DWORD>(status));
      return FALSE;
    }
    NativeProcessList list;
    if (!NtDllUtils::ParseProcessList(buffer.data(), buffer.size(), list)) {
      trace.LogError("%s: the process list is malformed\n", trace.Name());
      platform::SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    code = KillProcessTreeNtHelper(list, processId, root);
  } else {
    code = KillProcessTreeWinHelper(processId, root);
  }
  platform::SetLastError(code);
  return code == ERROR_SUCCESS ? TRUE : FALSE;
}

bool ProcessUtils::KillProcessesByExePath(const char* exePath) {
  std::list<DWORD> ids;
  FindProcessIDByExePath(exePath, ids, false);
  bool result = false;
  for (DWORD id : ids) result = KillProcessTree(id, {.killChildren = true}) != FALSE;
  return result;
}

int ProcessUtils::ShutdownThisService(const std::string& serviceName, bool removeFromSCM) {
  ScopeTrace trace(HW_LOG_NAME);
  int type = -1;
  if (SysInfoUtils::GetPlatformType(&type) != 0) return -1;
  if (type != 2) return 0;
  SC_HANDLE manager = platform::OpenSCManager("", "", SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    trace.LogErrorCode(platform::GetLastError(), "%s: OpenSCManager failed\n", trace.Name());
    return -1;
  }
  SC_HANDLE service = platform::OpenService(manager, serviceName, SC_MANAGER_ALL_ACCESS);
  if (service == nullptr) {
    const DWORD error = platform::GetLastError();
    int result = -1;
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      trace.LogWarning("%s: Service is non-existent\n", trace.Name());
      result = 0;
    } else {
      trace.LogErrorCode(error, "%s: OpenService failed for <%s>\n", trace.Name(), serviceName);
    }
    platform::CloseServiceHandle(manager);
    return result;
  }
  int result = 0;
  SERVICE_STATUS status{};
  if (!platform::QueryServiceStatus(service, &status)) {
    trace.LogErrorCode(platform::GetLastError(), "%s: QueryServiceStatus failed for <%s>\n", trace.Name(), serviceName);
    result = -1;
  } else if (status.dwCurrentState != SERVICE_STOP_PENDING && status.dwCurrentState != SERVICE_STOPPED) {
    // Sent without waiting for the service to stop.
    if (!platform::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      trace.LogErrorCode(platform::GetLastError(), "%s: ControlService failed for <%s>\n", trace.Name(), serviceName);
      result = -1;
    }
  }
  if (removeFromSCM) {
    if (platform::DeleteService(service)) {
      result = 0;
    } else {
      trace.LogErrorCode(platform::GetLastError(), "%s: DeleteService failed for <%s>\n", trace.Name(), serviceName);
      result = -1;
    }
  }
  if (!platform::CloseServiceHandle(service)) {
    trace.LogWarning("%s: CloseServiceHandle failed for the service\n", trace.Name());
  }
  if (!platform::CloseServiceHandle(manager)) {
    trace.LogWarning("%s: CloseServiceHandle failed for the manager\n", trace.Name());
  }
  return result;
}
