/*
 * Runs a program to its end with posix_spawn and reports its exit code in the Windows manner.
 * FALSE means that it was not started, with the reason in the last error; once it has started the
 * result is TRUE, whatever it exits with.
 */
#include "platform/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/posix/host_error.h"
#include "platform/trusted_files.h"

extern char** environ;

namespace platform {

BOOL RunProgramAndWait(const std::vector<std::string>& argv, DWORD* exitCode) {
  if (argv.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!RequireTrustedHostFile(argv[0], "run")) return FALSE;
  // The array borrows the strings of argv, which must outlive the spawn, and ends in the null
  // pointer that posix_spawn looks for.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    SetLastError(ErrorFromErrno(error));
    return FALSE;
  }
  int status = 0;
  // A signal handled by this process can interrupt the wait, so EINTR means waiting again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (exitCode != nullptr) *exitCode = 0;
      return TRUE;
    }
  }
  // A program killed by signal 9 gives 128 + 9 = 137, as a shell reports it.
  if (exitCode != nullptr) {
    *exitCode = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                : WIFSIGNALED(status) ? 128u + static_cast<DWORD>(WTERMSIG(status))
                                      : 0u;
  }
  return TRUE;
}

}  // namespace platform
