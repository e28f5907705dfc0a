/*
 * Presents the .job files of the tasks folder in two ways: as scheduler objects, and as AT jobs
 * for the files named At<id>.job. Nothing is cached between calls. Enumeration and activation read
 * and parse the folder anew through ReadItems, and the objects they hand out keep copies from that
 * moment. NetScheduleJobDel instead walks the folder itself, so that it reads and deletes through
 * one open folder handle.
 */
#include "platform/task_scheduler.h"

#include <algorithm>
#include <mutex>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/posix/request_records.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

// A work item is a few hundred bytes; anything far larger is not one.
constexpr DWORD kMaxJobFile = 64 * 1024;

// The name must be longer than the extension, so a file called just ".job" is not an item.
bool EndsWithJob(std::string_view name) {
  return name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".job");
}

// The item files of the tasks folder, each parsed; names as the folder spells them.
struct Item {
  std::string name;
  JobFile job;
};

bool ReadItem(HANDLE folder, const std::string& name, JobFile& job) {
  HANDLE file = OpenFileAt(folder, name, GENERIC_READ);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  LONGLONG size = 0;
  std::vector<BYTE> bytes;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory. An
  // empty file skips the read and is left to ParseJobFile to judge.
  bool ok = GetFileSizeEx(file, &size) && size >= 0 && size <= kMaxJobFile;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    DWORD read = 0;
    ok = bytes.empty() ||
         (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read) && read == bytes.size());
  }
  CloseHandle(file);
  return ok && ParseJobFile(bytes.data(), bytes.size(), job);
}

// An item that cannot be read or parsed is left out without an error, and a folder that does not
// open gives an empty list. Sorting makes the order independent of how the folder lists its files.
std::vector<Item> ReadItems() {
  std::vector<Item> items;
  HANDLE folder = OpenFolderNoFollow(TasksFolder(), NameMatch::AsScanned);
  if (folder == nullptr || folder == INVALID_HANDLE_VALUE) return items;
  std::vector<FolderEntry> entries;
  if (ListFolderAt(folder, entries)) {
    for (const FolderEntry& entry : entries) {
      if (entry.kind != EntryKind::File || !EndsWithJob(entry.name)) continue;
      Item item{entry.name, {}};
      if (ReadItem(folder, entry.name, item.job)) items.push_back(std::move(item));
    }
  }
  CloseHandle(folder);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return CompareNoCase(a.name, b.name) < 0; });
  return items;
}

// "At<id>.job" gives the id; 0 for any other name.
DWORD AtJobId(std::string_view name) {
  // The shortest match is "At1.job", which has seven characters. Six of a name's characters are
  // "At" and ".job", so "At12.job" leaves 8 - 6 = 2 digits.
  if (!EndsWithJob(name) || name.size() < 7 || !EqualsNoCase(name.substr(0, 2), "at")) return 0;
  const std::string_view digits = name.substr(2, name.size() - 6);
  // Nine digits at most keep the id within a DWORD. Refusing a leading zero means that no file has
  // id 0, which is therefore free to mean "not an AT job".
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
  DWORD id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + static_cast<DWORD>(c - '0');
  }
  return id;
}

// Only the first trigger is translated, and an item without triggers keeps just its command and
// flags.
AT_ENUM ToAtJob(DWORD id, const JobFile& job) {
  AT_ENUM at;
  at.JobId = id;
  at.Command = job.application;
  if (!job.parameters.empty()) at.Command += " " + job.parameters;
  if ((job.flags & TASK_FLAG_INTERACTIVE) == 0) at.Flags |= JOB_NONINTERACTIVE;
  if (job.triggers.empty()) return at;
  const JobTrigger& t = job.triggers.front();
  // JobTime is in milliseconds from midnight: 13:30 gives (13 * 60 + 30) * 60000 = 48600000.
  at.JobTime = (static_cast<DWORD>(t.startHour % 24) * 60 + t.startMinute % 60) * 60000;
  if (t.type != TASK_TIME_TRIGGER_ONCE) at.Flags |= JOB_RUN_PERIODICALLY;
  if (t.type == TASK_TIME_TRIGGER_WEEKLY) {
    // The trigger counts from Sunday (bit 0), AT from Monday.
    at.DaysOfWeek = static_cast<BYTE>(((t.specific1 >> 1) & 0x3F) | ((t.specific1 & 1) << 6));
  } else if (t.type == TASK_TIME_TRIGGER_MONTHLYDATE) {
    // The trigger splits the days over two 16-bit words, with days 1 to 16 in specific0. Day 20 is
    // bit 3 of specific1 and so bit 19 here.
    at.DaysOfMonth = t.specific0 | static_cast<DWORD>(t.specific1) << 16;
  } else if (t.type == TASK_TIME_TRIGGER_DAILY) {
    at.DaysOfWeek = 0x7F;
  }
  return at;
}

class Task final : public ITask {
 public:
  Task(std::string name, JobFile job) : name_(std::move(name)), job_(std::move(job)) {}
  HRESULT GetApplicationName(std::string& name) override {
    name = job_.application;
    return S_OK;
  }
  HRESULT GetStatus(HRESULT* status) override {
    if (status == nullptr) return E_POINTER;
    *status = job_.status;
    return S_OK;
  }
  HRESULT Terminate() override {
    // The status is the one read from the file at activation. Terminating hands the name to
    // RecordTerminatedTask and leaves this copy's status unchanged.
    if (job_.status != SCHED_S_TASK_RUNNING) return SCHED_E_TASK_NOT_RUNNING;
    RecordTerminatedTask(name_);
    return S_OK;
  }
  // There is no reference count: the object has one owner, and the pointer is dead after this
  // call.
  ULONG Release() override {
    delete this;
    return 0;
  }

 private:
  std::string name_;
  JobFile job_;
};

class WorkItems final : public IEnumWorkItems {
 public:
  explicit WorkItems(std::vector<std::string> names) : names_(std::move(names)) {}
  // Continues where the last call stopped. With three names left, Next(2) returns two and S_OK,
  // then Next(2) returns one and S_FALSE.
  HRESULT Next(ULONG count, std::vector<std::string>& names, ULONG* fetched) override {
    names.clear();
    while (names.size() < count && next_ < names_.size()) names.push_back(names_[next_++]);
    if (fetched != nullptr) *fetched = static_cast<ULONG>(names.size());
    return names.size() == count ? S_OK : S_FALSE;
  }
  ULONG Release() override {
    delete this;
    return 0;
  }

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

class Scheduler final : public ITaskScheduler {
 public:
  HRESULT Enum(IEnumWorkItems** items) override {
    if (items == nullptr) return E_POINTER;
    std::vector<std::string> names;
    for (Item& item : ReadItems()) names.push_back(std::move(item.name));
    *items = new WorkItems(std::move(names));
    return S_OK;
  }
  HRESULT Activate(std::string_view name, ITask** task) override {
    if (task == nullptr) return E_POINTER;
    *task = nullptr;
    // The extension is optional in the request. The task gets the name as the folder spells it,
    // not as the caller did.
    const std::string wanted = EndsWithJob(name) ? std::string(name) : std::string(name) + ".job";
    for (Item& item : ReadItems()) {
      if (EqualsNoCase(item.name, wanted)) {
        *task = new Task(std::move(item.name), std::move(item.job));
        return S_OK;
      }
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  ULONG Release() override {
    delete this;
    return 0;
  }
};

}  // namespace

std::string TasksFolder() {
  std::string folder;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\SchedulingAgent", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    BYTE data[2 * MAX_PATH + 2] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegQueryValueEx(key, "TasksFolder", &type, data, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // Registry strings need not be terminated or of even length, so an odd last byte is dropped
      // and the text is cut at its first NUL.
      std::string text = Utf16LeToUtf8(data, size & ~DWORD{1});
      text = text.substr(0, text.find('\0'));
      std::string expanded;
      // A result too long for the limit comes back empty with a nonzero count, which leaves folder
      // empty and leads to the default below.
      if (!text.empty() && ExpandEnvironmentStrings(text, expanded, 32767) != 0) folder = expanded;
    }
    RegCloseKey(key);
  }
  if (folder.empty() && GetWindowsDirectory(folder) != 0) folder += "\\Tasks";
  return folder;
}

NET_API_STATUS NetScheduleJobEnum(std::string_view server, std::vector<AT_ENUM>& jobs, DWORD* totalEntries) {
  jobs.clear();
  if (!server.empty()) return ERROR_INVALID_NAME;
  for (const Item& item : ReadItems()) {
    if (const DWORD id = AtJobId(item.name)) jobs.push_back(ToAtJob(id, item.job));
  }
  // ReadItems sorts by name, which puts At10.job before At2.job, so the jobs are sorted again by
  // number.
  std::sort(jobs.begin(), jobs.end(), [](const AT_ENUM& a, const AT_ENUM& b) { return a.JobId < b.JobId; });
  if (totalEntries != nullptr) *totalEntries = static_cast<DWORD>(jobs.size());
  return NERR_Success;
}

// Both ends of the id range are included. Files that do not parse as items are left in place, and
// when nothing matches the result stays ERROR_FILE_NOT_FOUND.
NET_API_STATUS NetScheduleJobDel(std::string_view server, DWORD minJobId, DWORD maxJobId) {
  if (!server.empty()) return ERROR_INVALID_NAME;
  if (minJobId > maxJobId) return ERROR_INVALID_PARAMETER;
  HANDLE folder = OpenFolderNoFollow(TasksFolder(), NameMatch::AsScanned);
  if (folder == nullptr || folder == INVALID_HANDLE_VALUE) return ERROR_FILE_NOT_FOUND;
  std::vector<FolderEntry> entries;
  NET_API_STATUS result = ERROR_FILE_NOT_FOUND;
  if (ListFolderAt(folder, entries)) {
    for (const FolderEntry& entry : entries) {
      const DWORD id = entry.kind == EntryKind::File ? AtJobId(entry.name) : 0;
      JobFile job;
      if (id == 0 || id < minJobId || id > maxJobId || !ReadItem(folder, entry.name, job)) continue;
      if (!DeleteFileAt(folder, entry.name, nullptr)) {
        // The first failure ends the walk, but items deleted before it stay deleted. The error is
        // read before CloseHandle, which could replace it.
        result = GetLastError();
        break;
      }
      result = NERR_Success;
    }
  }
  CloseHandle(folder);
  return result;
}

// The caller owns the new scheduler and frees it with Release.
HRESULT CreateTaskScheduler(ITaskScheduler** scheduler) {
  if (scheduler == nullptr) return E_POINTER;
  *scheduler = new Scheduler();
  return S_OK;
}

}  // namespace platform
