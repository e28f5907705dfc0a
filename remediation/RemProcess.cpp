// The process exports: the snapshot with executable paths, termination, suspending and
// resuming every thread of a process, and the WOW64 question about this process.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "engine/common/NtDllUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/native.h"
#include "platform/processes.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/unique_handle.h"
#include "platform/wow64.h"
#include "remediation/SystemSide.h"

namespace rem {
namespace {

// Ids that name no single process: 0 is the idle process, and ids with the top bit set
// would reach the host as a process group or every process.
bool IsSingleProcessId(std::uint32_t id) { return id != 0 && id < 0x80000000u; }

// Fills ids with the id of each process in a Toolhelp snapshot. The set drops duplicates and keeps
// the ids in ascending order, which becomes the order of entries in RemProcessSnapshot's buffer.
// False means that an export could not be resolved, the snapshot failed or the first entry could
// not be read.
bool CollectProcessIds(std::set<DWORD>& ids) {
  HMODULE kernel32 = platform::GetModuleHandle("kernel32.dll");
  if (kernel32 == nullptr) return false;
  const auto snapshotFn =
      reinterpret_cast<PFN_CreateToolhelp32Snapshot>(platform::GetProcAddress(kernel32, "CreateToolhelp32Snapshot"));
  const auto firstFn = reinterpret_cast<PFN_Process32FirstW>(platform::GetProcAddress(kernel32, "Process32FirstW"));
  const auto nextFn = reinterpret_cast<PFN_Process32NextW>(platform::GetProcAddress(kernel32, "Process32NextW"));
  if (snapshotFn == nullptr || firstFn == nullptr || nextFn == nullptr) return false;
  const platform::UniqueHandle snapshot(snapshotFn(TH32CS_SNAPPROCESS, 0));
  // CreateToolhelp32Snapshot reports failure as INVALID_HANDLE_VALUE, not null, so a null test
  // here would miss it.
  if (snapshot.get() == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize holds the structure's size beforehand.
  entry.dwSize = sizeof entry;
  bool found = firstFn(snapshot.get(), &entry) != FALSE;
  // The first entry is already in place when the loop starts, so each pass stores the current id
  // before fetching the next one. If the first call failed, the body never runs and ids stays as
  // it was.
  for (bool more = found; more; more = nextFn(snapshot.get(), &entry) != FALSE) ids.insert(entry.th32ProcessID);
  return found;
}

// The process's executable through psapi; false when it cannot be opened or names none.
bool ProcessFilePath(DWORD processId, std::string& path) {
  // This load is paired with the FreeLibrary below. Once it succeeds, each path has to reach that
  // call, which is why the steps in between nest their checks instead of returning early.
  HMODULE psapi = platform::LoadLibrary("psapi.dll");
  if (psapi == nullptr) return false;
  const auto nameFn =
      reinterpret_cast<PFN_GetModuleFileNameExW>(platform::GetProcAddress(psapi, "GetModuleFileNameExW"));
  bool found = false;
  if (nameFn != nullptr) {
    // GetModuleFileNameExW needs both query and memory-read access, because it reads the module
    // list out of the target process. Processes that refuse either right end up with no path.
    const platform::UniqueHandle process(platform::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                                               processId));
    if (process.get() != nullptr) {
      // A null module asks for the process's main executable. A zero return or an empty path
      // counts as not found.
      found = nameFn(process.get(), nullptr, path, REM_PROCESS_PATH_CHARS) != 0 && !path.empty();
    }
  }
  platform::FreeLibrary(psapi);
  return found;
}

// Opens the process for termination, with SeDebugPrivilege for the one open when plain
// access is denied; the token's privileges are put back afterwards.
HANDLE OpenForTermination(DWORD processId, DWORD& error) {
  // Plain access is tried first, so the token is touched only when the system answers with access
  // denied. Any other error, such as an id that no longer exists, goes back to the caller through
  // error at once.
  HANDLE process = platform::OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  if (process != nullptr) return process;
  error = platform::GetLastError();
  if (error != ERROR_ACCESS_DENIED) return nullptr;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Token privileges exist only on the NT platform. On this return error still holds
  // ERROR_ACCESS_DENIED from the first open.
  if (!platform::GetVersionEx(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return nullptr;
  platform::UniqueHandle token;
  // A thread that impersonates is checked against its own token, so that token is the one to
  // adjust. The process token is the fallback when the thread token cannot be opened, as for a
  // thread that has none.
  if (!platform::OpenThreadToken(platform::GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE,
                                 token.put()) &&
      !platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
    error = platform::GetLastError();
    return nullptr;
  }
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Receives the state the privilege had before the change, for the restore below. One entry is
  // enough because wanted changes one privilege. If the privilege was enabled already, the count
  // comes back as 0 and the restore changes nothing.
  TOKEN_PRIVILEGES previous{};
  DWORD previousSize = sizeof previous;
  // The order matters: the lookup fills the Luid that the adjustment uses. AdjustTokenPrivileges
  // also returns success when the token does not hold the privilege, and only the last error,
  // ERROR_NOT_ALL_ASSIGNED, tells the two cases apart.
  if (!platform::LookupPrivilegeValue("", SE_DEBUG_NAME, &wanted.Privileges[0].Luid) ||
      !platform::AdjustTokenPrivileges(token.get(), FALSE, &wanted, sizeof wanted, &previous, &previousSize) ||
      platform::GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
    error = platform::GetLastError();
    return nullptr;
  }
  process = platform::OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  // The error is read before the restore, since that call sets the last error again.
  error = process == nullptr ? platform::GetLastError() : ERROR_SUCCESS;
  // The open's outcome is the answer; the restore is best effort.
  static_cast<void>(platform::AdjustTokenPrivileges(token.get(), FALSE, &previous, previousSize, nullptr, nullptr));
  return process;
}

// Suspends or resumes every thread of the process; kFailed when the threads cannot be
// listed or none of them changed.
std::int32_t ChangeThreads(const char* name, DWORD processId, bool suspend) {
  ScopeTrace trace(name);
  if (!IsSingleProcessId(processId)) return kInvalidArgument;
  // Suspending this process would stop the very thread that runs the loop, so its own id is
  // refused for suspend and resume alike.
  if (processId == platform::GetCurrentProcessId()) return kFailed;
  std::map<DWORD, std::uintptr_t> threads;
  // The list is a picture of one moment: threads that start afterwards are not touched, and those
  // that end in the meantime fail to open and are skipped.
  if (!NtDllUtils::GetProcThreadsSA(processId, threads)) return kFailed;
  HMODULE ntdll = platform::GetModuleHandle("ntdll.dll");
  const auto openFn = reinterpret_cast<PFN_ZwOpenThread>(platform::GetProcAddress(ntdll, "ZwOpenThread"));
  // One pointer type serves both directions, as the two functions take the same arguments: the
  // thread handle and a place for the previous suspend count.
  const auto changeFn = reinterpret_cast<PFN_ZwSuspendThread>(
      platform::GetProcAddress(ntdll, suspend ? "ZwSuspendThread" : "ZwResumeThread"));
  const auto closeFn = reinterpret_cast<PFN_ZwClose>(platform::GetProcAddress(ntdll, "ZwClose"));
  std::size_t changed = 0;
  for (const auto& [threadId, start] : threads) {
    (void)start;
    // A missing function is logged once for each listed thread. As changed then stays 0, the
    // result is kFailed.
    if (openFn == nullptr || changeFn == nullptr || closeFn == nullptr) {
      trace.LogError(suspend ? "%s: One of ST=%X OT=%X ZWC=%X are NULL" : "%s: One of RT=%X OT=%X ZWC=%X are NULL",
                     name, reinterpret_cast<std::uintptr_t>(changeFn), reinterpret_cast<std::uintptr_t>(openFn),
                     reinterpret_cast<std::uintptr_t>(closeFn));
      continue;
    }
    OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, nullptr, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    // The process id goes in along with the thread id, so a thread id that has since been reused
    // by another process does not open.
    CLIENT_ID client{reinterpret_cast<HANDLE>(std::uintptr_t{processId}),
                     reinterpret_cast<HANDLE>(std::uintptr_t{threadId})};
    HANDLE thread = nullptr;
    const NTSTATUS opened = openFn(&thread, THREAD_SUSPEND_RESUME, &attributes, &client);
    if (!NT_SUCCESS(opened)) {
      trace.LogError("%s: Unable to open pid=%lu tid=%lu ntStatus=%X", name, processId, threadId,
                     static_cast<DWORD>(opened));
      continue;
    }
    ULONG previous = 0;
    // Windows keeps a suspend count for each thread. Suspending a process twice therefore takes
    // two resumes before its threads run again.
    const NTSTATUS status = changeFn(thread, &previous);
    if (NT_SUCCESS(status)) {
      ++changed;
      trace.LogDebug(suspend ? "pid=%lu tid=%lu suspended successfully" : "pid=%lu tid=%lu resumed successfully",
                     processId, threadId);
    } else {
      trace.LogError(suspend ? "%s: Unable to suspend pid=%lu tid=%lu ntStatus=%X"
                             : "%s: Unable to resume pid=%lu tid=%lu ntStatus=%X",
                     name, processId, threadId, static_cast<DWORD>(status));
    }
    closeFn(thread);
  }
  // Partial success is success: with five threads of which two cannot be opened, changed is 3 and
  // the result is kOk. The log is the only place that tells which threads were left out.
  return changed > 0 ? kOk : kFailed;
}

}  // namespace
}  // namespace rem

using namespace rem;

// Builds one block of fixed-size entries, each a process id followed by the path as UTF-16. The
// block comes from the caller's allocator and is handed over through outBuffer; nothing here frees
// it. When the allocation fails, outCount has already been set while outBuffer is null, so callers
// must go by the status.
REM_EXPORT RemStatus RemProcessSnapshot(const RemProcessSnapshotParams* params) {
  return RunExport("RemProcessSnapshot", params, [](const RemProcessSnapshotParams& p) -> std::int32_t {
    if (p.outBuffer == nullptr || p.outCount == nullptr || p.allocator == nullptr) return kInvalidArgument;
    std::set<DWORD> ids;
    if (!CollectProcessIds(ids)) return kFailed;
    *p.outCount = static_cast<std::uint32_t>(ids.size());
    // 64-bit arithmetic: no count makes the size wrap.
    const std::uint64_t bytes = std::uint64_t{ids.size()} * REM_PROCESS_ENTRY_SIZE;
    auto* buffer = static_cast<unsigned char*>(p.allocator(nullptr, bytes));
    *p.outBuffer = buffer;
    if (buffer == nullptr) return kOutOfMemory;
    std::size_t at = 0;
    for (DWORD id : ids) {
      unsigned char* entry = buffer + at;
      // Zeroing first gives a path its terminator and leaves an empty path for a process whose
      // executable cannot be read. Such a process keeps its entry, so the count still matches.
      std::memset(entry, 0, REM_PROCESS_ENTRY_SIZE);
      std::memcpy(entry, &id, sizeof id);
      std::string path;
      if (ProcessFilePath(id, path)) {
        std::u16string wide = Wide(path);
        // One character is held back so that a cut path still ends in a zero from the memset.
        if (wide.size() > REM_PROCESS_PATH_CHARS - 1) wide.resize(REM_PROCESS_PATH_CHARS - 1);
        std::memcpy(entry + sizeof id, wide.data(), wide.size() * sizeof(char16_t));
      }
      at += REM_PROCESS_ENTRY_SIZE;
    }
    return kOk;
  });
}

// Ends one process and does not wait for it: TerminateProcess only starts the termination, so the
// process may still be listed for a moment after kOk.
REM_EXPORT RemStatus RemProcessKill(const RemProcessKillParams* params) {
  return RunExport("RemProcessKill", params, [](const RemProcessKillParams& p) -> std::int32_t {
    ScopeTrace trace("RemProcessKill");
    if (!IsSingleProcessId(p.processId)) return kInvalidArgument;
    // Killing the own process would end the caller before it got an answer.
    if (p.processId == platform::GetCurrentProcessId()) return kFailed;
    DWORD error = ERROR_SUCCESS;
    // error is filled in by the helper, since the last error may have changed by the time it
    // returns.
    const platform::UniqueHandle process(OpenForTermination(p.processId, error));
    if (process.get() == nullptr) return error == ERROR_INVALID_PARAMETER ? kOk : kFailed;  // gone already: done
    const BOOL terminated = platform::TerminateProcess(process.get(), 0xFFFFFFFFu);
    return terminated ? kOk : kFailed;
  });
}

REM_EXPORT RemStatus RemProcessSuspend(const RemProcessSuspendParams* params) {
  return RunExport("RemProcessSuspend", params, [](const RemProcessSuspendParams& p) {
    return ChangeThreads("NtDllUtils::SuspendProcThread", p.processId, true);
  });
}

REM_EXPORT RemStatus RemProcessResume(const RemProcessResumeParams* params) {
  return RunExport("RemProcessResume", params, [](const RemProcessResumeParams& p) {
    return ChangeThreads("NtDllUtils::ResumeProcThread", p.processId, false);
  });
}

REM_EXPORT RemStatus RemProcessIsRunningAsWow64(const RemProcessIsRunningAsWow64Params* params) {
  // -1 until asked; every thread that asks stores the same answer.
  static std::atomic<int> cached{-1};
  return RunExport("RemProcessIsRunningAsWow64", params, [](const RemProcessIsRunningAsWow64Params& p) -> std::int32_t {
    if (p.outFlag == nullptr) return kInvalidArgument;
    int answer = cached.load();
    // Threads that arrive together may each do the lookup, which is harmless because the answer
    // cannot change while the process lives. A missing IsWow64Process or a failed call is stored
    // as 0 too and is not tried again.
    if (answer < 0) {
      answer = 0;
      HMODULE kernel32 = platform::GetModuleHandle("kernel32.dll");
      const auto isWow64 = reinterpret_cast<PFN_IsWow64Process>(
          kernel32 != nullptr ? platform::GetProcAddress(kernel32, "IsWow64Process") : nullptr);
      BOOL wow64 = FALSE;
      if (isWow64 != nullptr && isWow64(platform::GetCurrentProcess(), &wow64)) answer = wow64 ? 1 : 0;
      cached.store(answer);
    }
    *p.outFlag = static_cast<std::uint32_t>(answer);
    return kOk;
  });
}
