// The task scheduler of the machine: its work items are the ".job" files (job_file.h) of
// the tasks folder, the expanded "TasksFolder" value of
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\SchedulingAgent (default %SystemRoot%\Tasks).
// Two views of them, in the shapes the engine calls:
// - the AT scheduler (NetScheduleJobEnum, NetScheduleJobDel): the items named
//   "At<id>.job", id decimal; a job's command is the item's application, a blank and its
//   parameters (when it has any), its time and days come from its first trigger;
// - Task Scheduler 1.0 (ITaskScheduler, IEnumWorkItems, ITask): every ".job" item, named
//   with its extension, as plain objects of the layer (no apartment is needed).
// Files that do not parse as work items are left out of both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/job_file.h"
#include "platform/win_types.h"

using NET_API_STATUS = DWORD;
inline constexpr NET_API_STATUS NERR_Success = 0;

// AT job flags and days of the week (bit 0 Monday).
inline constexpr BYTE JOB_RUN_PERIODICALLY = 0x01;
inline constexpr BYTE JOB_NONINTERACTIVE = 0x10;

inline constexpr HRESULT SCHED_E_TASK_NOT_RUNNING = static_cast<HRESULT>(0x80041324);

struct AT_ENUM {
  DWORD JobId = 0;
  DWORD JobTime = 0;  // milliseconds after midnight
  DWORD DaysOfMonth = 0;
  BYTE DaysOfWeek = 0;
  BYTE Flags = 0;
  std::string Command;
};

namespace platform {

// The local machine's AT jobs (server empty, else ERROR_INVALID_NAME), ascending by id.
// A tasks folder that does not exist holds no jobs.
[[nodiscard]] NET_API_STATUS NetScheduleJobEnum(std::string_view server, std::vector<AT_ENUM>& jobs,
                                                DWORD* totalEntries);
// Removes the jobs with ids from minJobId to maxJobId (items that parse, as the listing
// has them); ERROR_FILE_NOT_FOUND when none was there. The files are removed through
// their folder's handle, no link followed.
[[nodiscard]] NET_API_STATUS NetScheduleJobDel(std::string_view server, DWORD minJobId, DWORD maxJobId);

class ITask {
 public:
  [[nodiscard]] virtual HRESULT GetApplicationName(std::string& name) = 0;
  [[nodiscard]] virtual HRESULT GetStatus(HRESULT* status) = 0;
  // SCHED_E_TASK_NOT_RUNNING unless the item's status is SCHED_S_TASK_RUNNING; nothing
  // else runs here to be ended.
  [[nodiscard]] virtual HRESULT Terminate() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~ITask() = default;
};

class IEnumWorkItems {
 public:
  // Up to count names; S_FALSE when fewer than count were left.
  [[nodiscard]] virtual HRESULT Next(ULONG count, std::vector<std::string>& names, ULONG* fetched) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IEnumWorkItems() = default;
};

class ITaskScheduler {
 public:
  [[nodiscard]] virtual HRESULT Enum(IEnumWorkItems** items) = 0;
  // The item by its name with or without ".job"; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
  // when there is none or it does not parse.
  [[nodiscard]] virtual HRESULT Activate(std::string_view name, ITask** task) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~ITaskScheduler() = default;
};

// CoCreateInstance of the scheduler class {148BD52A-A2AB-11CE-B11F-00AA00530503}.
[[nodiscard]] HRESULT CreateTaskScheduler(ITaskScheduler** scheduler);

// The tasks folder as the scheduler finds it.
std::string TasksFolder();

}  // namespace platform
