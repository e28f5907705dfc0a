// The system exports: running a command line (optionally waiting for its end and exit
// code), and listing and deleting the AT scheduler's jobs.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process_create.h"
#include "platform/sync.h"
#include "platform/task_scheduler.h"
#include "platform/unique_handle.h"
#include "remediation/SystemSide.h"

using namespace rem;

REM_EXPORT RemStatus RemSystemExec(const RemSystemExecParams* params) {
  return RunExport("RemSystemExec", params, [](const RemSystemExecParams& p) -> std::int32_t {
    if (!Present(p.commandLine)) return kInvalidArgument;
    ScopeTrace trace("ProcessUtils::CreateNewProcess2");
    std::string commandLine;
    try {
      commandLine = Narrow(p.commandLine);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION info{};
    if (!platform::CreateProcess("", commandLine, FALSE, 0, &startup, &info)) {
      trace.LogError("Failed in starting process commandLine<%s> errorCode<%d>\n", commandLine,
                     platform::GetLastError());
      return kFailed;
    }
    const platform::UniqueHandle process(info.hProcess);
    const platform::UniqueHandle thread(info.hThread);
    bool satisfied = false;
    DWORD exitCode = 0;
    if (platform::WaitForSingleObject(info.hProcess, p.waitMilliseconds) == WAIT_OBJECT_0) {
      satisfied = platform::GetExitCodeProcess(info.hProcess, &exitCode) != FALSE;
    }
    if (p.waitMilliseconds == 0) return kOk;
    if (!satisfied) return kWaitNotSatisfied;
    if (p.outExitCode != nullptr) *p.outExitCode = exitCode;
    return kOk;
  });
}

REM_EXPORT RemStatus RemSystemGetScheduledJobsEnum(const RemSystemGetScheduledJobsEnumParams* params) {
  return RunExport("RemSystemGetScheduledJobsEnum", params,
                   [](const RemSystemGetScheduledJobsEnumParams& p) -> std::int32_t {
                     if (p.size == nullptr || p.outJobCount == nullptr) return kInvalidArgument;
                     std::vector<AT_ENUM> jobs;
                     DWORD total = 0;
                     if (platform::NetScheduleJobEnum("", jobs, &total) != NERR_Success) return kFailed;
                     std::vector<std::u16string> commands;
                     std::uint64_t needed = std::uint64_t{total} * sizeof(RemScheduledJobRecord);
                     for (const AT_ENUM& job : jobs) {
                       commands.push_back(Wide(job.Command));
                       needed += (commands.back().size() + 1) * sizeof(char16_t);
                     }
                     if (needed > 0xFFFFFFFFu) return kFailed;
                     if (p.buffer == nullptr || *p.size < needed) {
                       *p.size = static_cast<std::uint32_t>(needed);
                       return kBufferTooSmall;
                     }
                     auto* records = static_cast<RemScheduledJobRecord*>(p.buffer);
                     auto* text = reinterpret_cast<RemWChar*>(records + jobs.size());
                     for (std::size_t i = 0; i < jobs.size(); ++i) {
                       RemScheduledJobRecord record{};
                       record.jobId = jobs[i].JobId;
                       record.jobTime = jobs[i].JobTime;
                       record.daysOfMonth = jobs[i].DaysOfMonth;
                       record.daysOfWeek = jobs[i].DaysOfWeek;
                       record.flags = jobs[i].Flags;
                       record.command = text;
                       std::memcpy(&records[i], &record, sizeof record);
                       std::memcpy(text, commands[i].data(), commands[i].size() * sizeof(char16_t));
                       text[commands[i].size()] = 0;
                       text += commands[i].size() + 1;
                     }
                     *p.outJobCount = static_cast<std::uint32_t>(jobs.size());
                     return kOk;
                   });
}

REM_EXPORT RemStatus RemSystemDeleteScheduledJob(const RemSystemDeleteScheduledJobParams* params) {
  return RunExport("RemSystemDeleteScheduledJob", params,
                   [](const RemSystemDeleteScheduledJobParams& p) -> std::int32_t {
                     if (p.jobId == 0) return kInvalidArgument;
                     return platform::NetScheduleJobDel("", p.jobId, p.jobId) == NERR_Success ? kOk : kFailed;
                   });
}
