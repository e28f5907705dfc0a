// The host's processes, read from /proc. Paths go through the drive map; a process or
// module whose file lies outside every drive has no Windows path and is shown without one
// (modules) or with an empty image (processes).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/process_provider.h"
#include "platform/posix/unique_dir.h"
#include "platform/processes.h"

namespace platform {

namespace {

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10000000ull;
constexpr std::size_t kMaxMapsLines = 1u << 20;

std::string ProcPath(DWORD id, const char* leaf) { return "/proc/" + std::to_string(id) + "/" + leaf; }

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// The ids named by the numeric entries of a /proc folder, ascending.
std::vector<DWORD> NumericEntries(const std::string& folder) {
  std::vector<DWORD> ids;
  const UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return ids;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::uint64_t id = 0;
    if (ParseDecimal(entry->d_name, id) && id <= 0xFFFFFFFFull) ids.push_back(static_cast<DWORD>(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool ReadSmallFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > (std::size_t{64} << 20)) break;
  }
  ::close(fd);
  return true;
}

std::uint64_t BootTimeSeconds() {
  static const std::uint64_t boot = [] {
    std::string text;
    if (!ReadSmallFile("/proc/stat", text)) return std::uint64_t{0};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("btime ", 0) == 0) {
        std::uint64_t value = 0;
        if (ParseDecimal(line.substr(6), value)) return value;
      }
    }
    return std::uint64_t{0};
  }();
  return boot;
}

// Parent id and creation time from /proc/<id>/stat (or a task's stat).
bool ReadStat(const std::string& statPath, DWORD& parentId, std::uint64_t& creationTime) {
  std::string text;
  if (!ReadSmallFile(statPath, text)) return false;
  // The command name may hold blanks and parentheses: the fields start after the last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> parts;
  std::string part;
  while (fields >> part && parts.size() < 20) parts.push_back(part);
  // parts[0] is the state (field 3); the parent is field 4, the start time field 22.
  std::uint64_t parent = 0;
  std::uint64_t start = 0;
  if (parts.size() < 20 || !ParseDecimal(parts[1], parent) || !ParseDecimal(parts[19], start)) return false;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const std::uint64_t perSecond = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
  parentId = static_cast<DWORD>(parent);
  creationTime = kUnixEpochAsFileTime + BootTimeSeconds() * kFileTimeUnitsPerSecond +
                 start / perSecond * kFileTimeUnitsPerSecond + start % perSecond * kFileTimeUnitsPerSecond / perSecond;
  return true;
}

// The host path of a process's executable; errno tells why not.
bool ExecutableHostPath(DWORD id, std::string& host) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(ProcPath(id, "exe").c_str(), buffer, sizeof buffer - 1);
  if (length <= 0) return false;
  host.assign(buffer, static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (host.size() > kDeleted.size() && host.compare(host.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    host.resize(host.size() - kDeleted.size());
  }
  return true;
}

std::string WindowsPathOf(const std::string& host) {
  std::string windows;
  const DWORD saved = GetLastError();
  if (!FromHostPath(host, windows)) windows.clear();
  SetLastError(saved);
  return windows;
}

bool ReadAuxEntry(DWORD id, std::uint64_t type, std::uint64_t& value) {
  std::string text;
  if (!ReadSmallFile(ProcPath(id, "auxv"), text)) return false;
  for (std::size_t at = 0; at + 16 <= text.size(); at += 16) {
    std::uint64_t key = 0;
    std::uint64_t v = 0;
    std::memcpy(&key, text.data() + at, 8);
    std::memcpy(&v, text.data() + at + 8, 8);
    if (key == 0) break;
    if (key == type) {
      value = v;
      return true;
    }
  }
  return false;
}

int PidfdOpen(DWORD id) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
#else
  (void)id;
  errno = ENOSYS;
  return -1;
#endif
}

int PidfdSendSignal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  (void)pidfd;
  (void)signal;
  errno = ENOSYS;
  return -1;
#endif
}

class HostOpenedProcess : public OpenedProcess {
 public:
  HostOpenedProcess(DWORD id, std::uint64_t creationTime, int memFd, int pidFd)
      : id_(id), creationTime_(creationTime), memFd_(memFd), pidFd_(pidFd) {}
  ~HostOpenedProcess() override {
    if (memFd_ >= 0) ::close(memFd_);
    if (pidFd_ >= 0) ::close(pidFd_);
  }
  HostOpenedProcess(const HostOpenedProcess&) = delete;
  HostOpenedProcess& operator=(const HostOpenedProcess&) = delete;

  DWORD Id() const override { return id_; }
  std::uint64_t CreationTime() const override { return creationTime_; }

  DWORD Modules(std::vector<ModuleRecord>& modules) override {
    modules.clear();
    if (!StillRunning()) return ERROR_PARTIAL_COPY;
    std::string maps;
    if (!ReadSmallFile(ProcPath(id_, "maps"), maps)) return ERROR_PARTIAL_COPY;
    std::string exe;
    ExecutableHostPath(id_, exe);
    // Each file mapped with a path, from its lowest to its highest address.
    struct Span {
      std::uint64_t low = UINT64_MAX;
      std::uint64_t high = 0;
    };
    std::map<std::string, Span> spans;
    std::istringstream in(maps);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line) && ++lines <= kMaxMapsLines) {
      // start-end perms offset dev inode path
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
      std::string path;
      std::getline(fields, path);
      const std::size_t first = path.find_first_not_of(' ');
      if (first == std::string::npos || path[first] != '/' || inode == "0") continue;
      path.erase(0, first);
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
      const std::size_t dash = range.find('-');
      if (dash == std::string::npos) continue;
      char* end = nullptr;
      const std::uint64_t low = std::strtoull(range.c_str(), &end, 16);
      const std::uint64_t high = std::strtoull(range.c_str() + dash + 1, &end, 16);
      if (high <= low) continue;
      Span& span = spans[path];
      span.low = std::min(span.low, low);
      span.high = std::max(span.high, high);
    }
    std::vector<ModuleRecord> found;
    bool exeFound = false;
    for (const auto& [host, span] : spans) {
      std::string windows = WindowsPathOf(host);
      if (windows.empty()) continue;
      const std::uint64_t length = span.high - span.low;
      ModuleRecord module{std::move(windows), span.low,
                          static_cast<DWORD>(std::min<std::uint64_t>(length, 0xFFFFFFFFu)), EntryPoint(span.low)};
      if (host == exe && !exeFound) {
        found.insert(found.begin(), std::move(module));
        exeFound = true;
      } else {
        found.push_back(std::move(module));
      }
    }
    std::stable_sort(found.begin() + (exeFound ? 1 : 0), found.end(),
                     [](const ModuleRecord& a, const ModuleRecord& b) { return a.base < b.base; });
    modules = std::move(found);
    return ERROR_SUCCESS;
  }

  DWORD ReadMemory(std::uint64_t address, void* buffer, std::size_t size, std::size_t& read) override {
    read = 0;
    if (memFd_ < 0 || !StillRunning()) return ERROR_PARTIAL_COPY;
    auto* out = static_cast<char*>(buffer);
    while (read < size) {
      const std::uint64_t at = address + read;
      if (at < address || at > static_cast<std::uint64_t>(INT64_MAX)) break;
      const ssize_t n = ::pread(memFd_, out + read, size - read, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
    }
    return read == size ? ERROR_SUCCESS : ERROR_PARTIAL_COPY;
  }

  DWORD Terminate(UINT /*exitCode*/) override {
    // The host decides the exit status of a killed process; the code asked for is lost.
    if (!StillRunning()) return ERROR_ACCESS_DENIED;
    int rc = pidFd_ >= 0 ? PidfdSendSignal(pidFd_, SIGKILL) : -1;
    if (rc != 0 && (pidFd_ < 0 || errno == ENOSYS)) rc = ::kill(static_cast<pid_t>(id_), SIGKILL);
    if (rc != 0) return errno == ESRCH || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_FUNCTION;
    return ERROR_SUCCESS;
  }

 private:
  bool StillRunning() const {
    DWORD parent = 0;
    std::uint64_t created = 0;
    return ReadStat(ProcPath(id_, "stat"), parent, created) && created == creationTime_;
  }

  // The entry point from the ELF header mapped at base, when it can be read.
  std::uint64_t EntryPoint(std::uint64_t base) {
    unsigned char header[64];
    std::size_t got = 0;
    if (memFd_ < 0 || ReadMemory(base, header, sizeof header, got) != ERROR_SUCCESS) return 0;
    if (std::memcmp(header,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        header[4] != 2)
      return 0;
    std::uint16_t type = 0;
    std::uint64_t entry = 0;
    std::memcpy(&type, header + 16, 2);
    std::memcpy(&entry, header + 24, 8);
    if (entry == 0) return 0;
    return type == 3 ? base + entry : entry;  // position-independent images add their base
  }

  DWORD id_;
  std::uint64_t creationTime_;
  int memFd_;
  int pidFd_;
};

class HostOpenedThread : public OpenedThread {
 public:
  HostOpenedThread(DWORD processId, DWORD threadId) : processId_(processId), threadId_(threadId) {}

  NTSTATUS StartAddress(std::uint64_t& address) override {
    if (threadId_ != processId_) return STATUS_NOT_SUPPORTED;
    constexpr std::uint64_t kAtEntry = 9;
    return ReadAuxEntry(processId_, kAtEntry, address) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
  }
  NTSTATUS Suspend(ULONG& previousCount) override {
    previousCount = 0;
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS Resume(ULONG& previousCount) override {
    previousCount = 0;
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS Terminate(NTSTATUS /*exitStatus*/) override { return STATUS_NOT_SUPPORTED; }

 private:
  DWORD processId_;
  DWORD threadId_;
};

class HostProvider : public ProcessProvider {
 public:
  std::vector<ProcessRecord> List(bool withThreads) override {
    std::vector<ProcessRecord> records;
    for (DWORD id : NumericEntries("/proc")) {
      ProcessRecord record;
      record.id = id;
      if (!ReadStat(ProcPath(id, "stat"), record.parentId, record.creationTime)) continue;  // gone meanwhile
      std::string host;
      if (ExecutableHostPath(id, host)) record.image = WindowsPathOf(host);
      if (withThreads) record.threadIds = NumericEntries(ProcPath(id, "task"));
      records.push_back(std::move(record));
    }
    return records;
  }

  std::shared_ptr<OpenedProcess> Open(DWORD processId, DWORD access, DWORD& error) override {
    DWORD parent = 0;
    std::uint64_t created = 0;
    if (!ReadStat(ProcPath(processId, "stat"), parent, created)) {
      error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    int memFd = -1;
    int pidFd = -1;
    const auto fail = [&](DWORD code) -> std::shared_ptr<OpenedProcess> {
      if (memFd >= 0) ::close(memFd);
      if (pidFd >= 0) ::close(pidFd);
      error = code;
      return nullptr;
    };
    if ((access & (PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)) != 0) {
      // Kernel threads have no executable: like the System process, they are not opened.
      std::string host;
      if (!ExecutableHostPath(processId, host)) return fail(ERROR_ACCESS_DENIED);
    }
    if ((access & PROCESS_VM_READ) != 0) {
      memFd = ::open(ProcPath(processId, "mem").c_str(), O_RDONLY | O_CLOEXEC);
      if (memFd < 0) return fail(errno == ENOENT ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    }
    if ((access & PROCESS_TERMINATE) != 0) {
      if (::kill(static_cast<pid_t>(processId), 0) != 0) {
        return fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
      }
      pidFd = PidfdOpen(processId);
    }
    // The process may have ended, and its id been taken, while it was being opened.
    DWORD parentAgain = 0;
    std::uint64_t createdAgain = 0;
    if (!ReadStat(ProcPath(processId, "stat"), parentAgain, createdAgain) || createdAgain != created) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    error = ERROR_SUCCESS;
    return std::make_shared<HostOpenedProcess>(processId, created, memFd, pidFd);
  }

  std::shared_ptr<OpenedThread> OpenThread(DWORD processId, DWORD threadId, NTSTATUS& status) override {
    const std::string task = "/proc/" + std::to_string(processId) + "/task/" + std::to_string(threadId);
    if (::access(task.c_str(), F_OK) != 0) {
      status = STATUS_INVALID_CID;
      return nullptr;
    }
    status = STATUS_SUCCESS;
    return std::make_shared<HostOpenedThread>(processId, threadId);
  }
};

}  // namespace

std::shared_ptr<ProcessProvider> HostProcessProvider() {
  static const std::shared_ptr<ProcessProvider> provider = std::make_shared<HostProvider>();
  return provider;
}

}  // namespace platform
