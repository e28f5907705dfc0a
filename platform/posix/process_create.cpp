// Programs started from a Windows command line: the program's Windows path is mapped to
// its host file and run with posix_spawn (no shell, the caller's environment and folder).
#include "platform/process_create.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/handle_table.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/trusted_files.h"

extern char** environ;

namespace platform {

namespace {

// A started program. Its exit status is collected once; a handle closed while the program
// still runs leaves a waiter behind that reaps it, so no ended program lingers.
class ChildProcess : public KernelObject, public Waitable {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  DWORD Wait(DWORD milliseconds) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      if (Reap()) return WAIT_OBJECT_0;
      if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  DWORD ExitCode() {
    if (!Reap()) return STILL_ACTIVE;
    std::lock_guard lock(mutex_);
    return exitCode_;
  }

  void OnClose() override {
    if (Reap()) return;
    const pid_t pid = pid_;
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

 private:
  bool Reap() {
    std::lock_guard lock(mutex_);
    if (ended_) return true;
    int status = 0;
    pid_t reaped = 0;
    do {
      reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return false;
    ended_ = true;
    if (reaped < 0) {
      exitCode_ = ERROR_INVALID_HANDLE;  // reaped elsewhere: the status is lost
    } else if (WIFEXITED(status)) {
      exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      exitCode_ = 128 + static_cast<DWORD>(WTERMSIG(status));
    }
    return true;
  }

  std::mutex mutex_;
  const pid_t pid_;
  bool ended_ = false;
  DWORD exitCode_ = 0;
};

// The thread handle of PROCESS_INFORMATION: only closed.
class ChildThread : public KernelObject {};

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('\\');
  const std::size_t dot = path.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// The host file of the program, tried as written and with ".exe".
bool FindProgram(const std::string& windowsPath, std::string& host) {
  std::vector<std::string> candidates{windowsPath};
  if (!HasExtension(windowsPath)) candidates.push_back(windowsPath + ".exe");
  for (const std::string& candidate : candidates) {
    std::string mapped;
    if (ToHostPath(candidate, mapped) && !mapped.empty() && mapped[0] == '/' && IsRegularFile(mapped)) {
      host = std::move(mapped);
      return true;
    }
  }
  return false;
}

bool ResolveProgram(const std::string& program, std::string& host) {
  if (program.find('\\') != std::string::npos || program.find(':') != std::string::npos) {
    return FindProgram(program, host);
  }
  std::string folder;
  if (GetSystemDirectory(folder) != 0 && FindProgram(folder + "\\" + program, host)) return true;
  return GetWindowsDirectory(folder) != 0 && FindProgram(folder + "\\" + program, host);
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  // The program: up to the closing quote, or up to the first blank; backslashes are kept.
  std::string program;
  if (at < line.size() && line[at] == '"') {
    const std::size_t close = line.find('"', at + 1);
    program.assign(line.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1));
    at = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') program += line[at++];
  }
  arguments.push_back(std::move(program));
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    std::string argument;
    bool quoted = false;
    while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == '"') {
        // 2n backslashes and a quote: n backslashes and a quote toggle; 2n+1: a literal quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(backslashes, '\\');
        if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) argument += line[at++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine, BOOL /*inheritHandles*/,
                   DWORD /*creationFlags*/, const STARTUPINFOW* /*startupInfo*/, PROCESS_INFORMATION* information) {
  if (!applicationName.empty() || information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty() || arguments.front().empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!ResolveProgram(arguments.front(), host)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (::access(host.c_str(), X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!RequireTrustedHostFile(host, "run")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<char*> argv;
  argv.push_back(host.data());
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  for (std::string& argument : rest) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    SetLastError(error == ENOEXEC  ? ERROR_BAD_EXE_FORMAT
                 : error == EACCES ? ERROR_ACCESS_DENIED
                                   : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  information->hProcess = AddHandle(std::make_shared<ChildProcess>(pid));
  information->hThread = AddHandle(std::make_shared<ChildThread>());
  information->dwProcessId = static_cast<DWORD>(pid);
  information->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  const std::shared_ptr<ChildProcess> child = FindHandleOf<ChildProcess>(process);
  if (!child || exitCode == nullptr) {
    SetLastError(child ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = child->ExitCode();
  return TRUE;
}

}  // namespace platform
