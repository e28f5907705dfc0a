// The scheduler's work-item files (".job", Task Scheduler 1.0 and AT jobs) in their
// published layout: a 68-byte fixed section, then the variable section (running instance
// count, application, parameters, working folder, author, comment as counted UTF-16 texts,
// user and reserved data, the triggers of 48 bytes each). Little-endian throughout.
// Files in a tasks folder are not trusted: every count is checked against what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

inline constexpr HRESULT SCHED_S_TASK_READY = 0x00041300;
inline constexpr HRESULT SCHED_S_TASK_RUNNING = 0x00041301;

// Trigger types.
inline constexpr DWORD TASK_TIME_TRIGGER_ONCE = 0;
inline constexpr DWORD TASK_TIME_TRIGGER_DAILY = 1;
inline constexpr DWORD TASK_TIME_TRIGGER_WEEKLY = 2;
inline constexpr DWORD TASK_TIME_TRIGGER_MONTHLYDATE = 3;
// Work-item flags.
inline constexpr DWORD TASK_FLAG_INTERACTIVE = 0x1;

struct JobTrigger {
  WORD beginYear = 0;
  WORD beginMonth = 0;
  WORD beginDay = 0;
  WORD endYear = 0;
  WORD endMonth = 0;
  WORD endDay = 0;
  WORD startHour = 0;
  WORD startMinute = 0;
  DWORD minutesDuration = 0;
  DWORD minutesInterval = 0;
  DWORD flags = 0;
  DWORD type = TASK_TIME_TRIGGER_ONCE;
  // Weekly: specific1 the days of the week (bit 0 Sunday). Monthly by date: specific0 and
  // specific1 the low and high halves of the days of the month, specific2 the months.
  WORD specific0 = 0;
  WORD specific1 = 0;
  WORD specific2 = 0;
};

struct JobFile {
  WORD productVersion = 0x0501;
  WORD fileVersion = 1;
  BYTE uuid[16] = {};
  DWORD priority = 0x20;  // NORMAL_PRIORITY_CLASS
  DWORD maxRunTimeMs = 72 * 3600 * 1000;
  DWORD exitCode = 0;
  HRESULT status = SCHED_S_TASK_READY;
  DWORD flags = 0;
  WORD runningInstances = 0;
  std::string application;
  std::string parameters;
  std::string workingDirectory;
  std::string author;
  std::string comment;
  std::vector<JobTrigger> triggers;
};

namespace platform {

// False for a file too short for its sections or with a trigger of the wrong size.
[[nodiscard]] bool ParseJobFile(const BYTE* data, std::size_t size, JobFile& job);
std::vector<BYTE> BuildJobFile(const JobFile& job);

}  // namespace platform
