/*
 * These tests drive the task scheduler through three doors: the job file reader and writer, the AT
 * job calls and the COM-style interfaces. Most cases put job files into the test machine's tasks
 * folder and then check what the calls list, delete or stop there. The AT calls and the work item
 * enumerator see the same folder but filter it differently, so a job such as Backup.job counts as
 * a task and not as an AT job. Interface pointers are released by hand, before the closing
 * CoUninitialize.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/errors.h"
#include "platform/job_file.h"
#include "platform/registry.h"
#include "platform/task_scheduler.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"

namespace {

// Builds a job without triggers. Flags and comment keep the defaults of JobFile, so a test sets
// them itself when they matter.
JobFile Job(const char* application, const char* parameters = "", HRESULT status = SCHED_S_TASK_READY) {
  JobFile job;
  job.application = application;
  job.parameters = parameters;
  job.status = status;
  return job;
}

// What s0 and s1 mean depends on the type. A weekly trigger takes the day mask in s1, while a
// monthly one splits its 32 day bits, low half in s0 and high half in s1.
JobTrigger Trigger(DWORD type, WORD hour, WORD minute, WORD s0 = 0, WORD s1 = 0) {
  JobTrigger t;
  t.type = type;
  t.startHour = hour;
  t.startMinute = minute;
  t.specific0 = s0;
  t.specific1 = s1;
  return t;
}

class TaskSchedulerTest : public MachineFixture {};

TEST_F(TaskSchedulerTest, AJobFileReadsBackAsWritten) {
  // The quotes and the space in the parameters must survive as plain text, and the two triggers
  // below differ in each field so that a swap or a shift between them would show.
  JobFile job = Job("C:\\Tools\\run.exe", "/quiet \"a b\"", SCHED_S_TASK_RUNNING);
  job.comment = "nightly";
  job.flags = TASK_FLAG_INTERACTIVE;
  job.triggers = {Trigger(TASK_TIME_TRIGGER_WEEKLY, 22, 15, 1, 0x41), Trigger(TASK_TIME_TRIGGER_ONCE, 1, 2)};
  const std::vector<BYTE> bytes = platform::BuildJobFile(job);
  JobFile read;
  ASSERT_TRUE(platform::ParseJobFile(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read.application, job.application);
  EXPECT_EQ(read.parameters, job.parameters);
  EXPECT_EQ(read.comment, "nightly");
  EXPECT_EQ(read.status, SCHED_S_TASK_RUNNING);
  EXPECT_EQ(read.flags, TASK_FLAG_INTERACTIVE);
  ASSERT_EQ(read.triggers.size(), 2u);
  EXPECT_EQ(read.triggers[0].specific1, 0x41);
  EXPECT_EQ(read.triggers[1].startMinute, 2);
  // Every shorter prefix is refused, never read past.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(platform::ParseJobFile(bytes.data(), size, read)) << size;
  }
}

TEST_F(TaskSchedulerTest, AtJobsAreTheAtItemsAscendingById) {
  JobFile weekly = Job("C:\\evil.exe", "-run");
  weekly.triggers = {Trigger(TASK_TIME_TRIGGER_WEEKLY, 9, 30, 1, 0x03)};  // Sunday and Monday
  JobFile monthly = Job("C:\\m.exe");
  monthly.flags = TASK_FLAG_INTERACTIVE;
  monthly.triggers = {Trigger(TASK_TIME_TRIGGER_MONTHLYDATE, 0, 1, 0x0005, 0x8000)};
  // At12 is added before at2, and it would also come first in text order, so finding id 2 in front
  // shows that ids are compared as numbers. The odd case of at2.JOB shows that prefix and
  // extension match in either case.
  AddScheduledJob("At12.job", weekly);
  AddScheduledJob("at2.JOB", monthly);
  AddScheduledJob("Backup.job", Job("C:\\b.exe"));                    // a task, no AT job
  AddScheduledJob("At03.job", Job("C:\\lead.exe"));                   // no id with a leading zero
  WriteHostFile(platform::TasksFolder() + "\\At5.job", "not a job");  // does not parse
  std::vector<AT_ENUM> jobs;
  DWORD total = 0;
  ASSERT_EQ(platform::NetScheduleJobEnum("", jobs, &total), NERR_Success);
  ASSERT_EQ(total, 2u);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].JobId, 2u);
  EXPECT_EQ(jobs[0].Command, "C:\\m.exe");
  // JobTime counts milliseconds from midnight: 00:01 is one minute, or 60 * 1000.
  EXPECT_EQ(jobs[0].JobTime, 60000u);
  // The high half 0x8000 moves up 16 bits and joins the low half 0x0005, giving bits 0, 2 and 31:
  // the 1st, 3rd and 31st.
  EXPECT_EQ(jobs[0].DaysOfMonth, 0x80000005u);
  EXPECT_EQ(jobs[0].Flags, JOB_RUN_PERIODICALLY);
  EXPECT_EQ(jobs[1].JobId, 12u);
  EXPECT_EQ(jobs[1].Command, "C:\\evil.exe -run");
  EXPECT_EQ(jobs[1].JobTime, (9u * 60 + 30) * 60000);
  // The trigger's mask starts the week on Sunday and the AT mask on Monday, so the bits rotate: in
  // 0x03, Sunday moves from bit 0 to bit 6 and Monday from bit 1 to bit 0.
  EXPECT_EQ(jobs[1].DaysOfWeek, 0x41);  // Monday (bit 0) and Sunday (bit 6)
  EXPECT_EQ(jobs[1].Flags, JOB_RUN_PERIODICALLY | JOB_NONINTERACTIVE);

  // At03.job and At5.job have numbers inside 3 to 11, but neither counts as an AT job, so the
  // range is empty and the call reports that nothing was found.
  EXPECT_EQ(platform::NetScheduleJobDel("", 3, 11), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::NetScheduleJobDel("", 12, 12), NERR_Success);
  EXPECT_FALSE(HostFileExists(platform::TasksFolder() + "\\At12.job"));
  EXPECT_TRUE(HostFileExists(platform::TasksFolder() + "\\Backup.job"));
  ASSERT_EQ(platform::NetScheduleJobEnum("", jobs, &total), NERR_Success);
  EXPECT_EQ(total, 1u);
}

TEST_F(TaskSchedulerTest, NoTasksFolderMeansNoJobs) {
  // Both outputs start with stale content, so the checks prove that the call resets them even when
  // there is no folder to read.
  std::vector<AT_ENUM> jobs{AT_ENUM{}};
  DWORD total = 9;
  EXPECT_EQ(platform::NetScheduleJobEnum("", jobs, &total), NERR_Success);
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(platform::NetScheduleJobEnum("\\\\other", jobs, &total), ERROR_INVALID_NAME);
}

TEST_F(TaskSchedulerTest, TheTasksFolderComesFromTheRegistry) {
  MakeHostFolder("C:\\Sched");
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\SchedulingAgent", KEY_ALL_ACCESS, &key,
                                     nullptr),
            ERROR_SUCCESS);
  // The value is stored with its terminating NUL and as REG_EXPAND_SZ, so %SystemDrive% has to be
  // expanded before the path can match.
  const std::vector<std::uint8_t> folder = platform::Utf8ToUtf16Le("%SystemDrive%\\Sched", true);
  ASSERT_EQ(platform::RegSetValueEx(key, "TasksFolder", REG_EXPAND_SZ, folder.data(),
                                    static_cast<DWORD>(folder.size())),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  EXPECT_TRUE(platform::EqualsNoCase(platform::TasksFolder(), "C:\\Sched"));
}

TEST_F(TaskSchedulerTest, WorkItemsComeInBatchesAndActivate) {
  EXPECT_EQ(platform::CoInitialize(nullptr), S_OK);
  // 23 tasks and Runner.job make 24 items, which batches of 20 split into 20, 4 and 0. Runner.job
  // is added last but sorts ahead of the Task names.
  for (int i = 0; i < 23; ++i) AddScheduledJob("Task" + std::to_string(100 + i) + ".job", Job("C:\\t.exe"));
  AddScheduledJob("Runner.job", Job("C:\\Threats\\evil.exe", "", SCHED_S_TASK_RUNNING));
  platform::ITaskScheduler* scheduler = nullptr;
  ASSERT_EQ(platform::CreateTaskScheduler(&scheduler), S_OK);
  platform::IEnumWorkItems* items = nullptr;
  ASSERT_EQ(scheduler->Enum(&items), S_OK);
  std::vector<std::string> names;
  ULONG fetched = 0;
  EXPECT_EQ(items->Next(20, names, &fetched), S_OK);
  EXPECT_EQ(fetched, 20u);
  EXPECT_EQ(names.front(), "Runner.job");
  // S_FALSE means fewer items than asked for, not a failure: the four names that came with it are
  // valid, so a caller must use them before it stops.
  EXPECT_EQ(items->Next(20, names, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 4u);
  EXPECT_EQ(items->Next(20, names, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  items->Release();

  platform::ITask* task = nullptr;
  // The name is given without its extension and in another case, yet it has to find Runner.job.
  ASSERT_EQ(scheduler->Activate("runner", &task), S_OK);
  std::string application;
  HRESULT status = 0;
  EXPECT_EQ(task->GetApplicationName(application), S_OK);
  EXPECT_EQ(application, "C:\\Threats\\evil.exe");
  EXPECT_EQ(task->GetStatus(&status), S_OK);
  EXPECT_EQ(status, SCHED_S_TASK_RUNNING);
  EXPECT_EQ(task->Terminate(), S_OK);
  task->Release();
  ASSERT_EQ(scheduler->Activate("Task100.job", &task), S_OK);
  EXPECT_EQ(task->Terminate(), SCHED_E_TASK_NOT_RUNNING);
  task->Release();
  // The pointer still holds the task released above, so a failing Activate must set it to null or
  // the caller could use it again.
  EXPECT_EQ(scheduler->Activate("Nothing.job", &task), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(task, nullptr);
  scheduler->Release();
  // Only the successful Terminate is recorded, under the file's own name and not the "runner"
  // passed to Activate. The refused one on Task100.job leaves no entry.
  EXPECT_EQ(platform::TerminatedTasks(), std::vector<std::string>{"Runner.job"});
  platform::CoUninitialize();
}

}  // namespace
