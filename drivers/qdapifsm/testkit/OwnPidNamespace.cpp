#include "drivers/qdapifsm/testkit/OwnPidNamespace.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qdapifsm::testing {

void EnterOwnPidNamespace() {
  constexpr const char* kMoved = "HW_OWN_PID_NAMESPACE";
  if (geteuid() != 0 || std::getenv(kMoved) != nullptr) return;
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "no pid namespace of its own for the live tests: %s\n", std::strerror(errno));
    _exit(1);
  }
  setenv(kMoved, "1", 1);
  const pid_t child = fork();
  if (child < 0) _exit(1);
  if (child == 0) {
    // Ends with the waiting process, whatever ends that (a test's time limit).
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      std::fprintf(stderr, "no /proc of its own for the live tests: %s\n", std::strerror(errno));
      _exit(1);
    }
    // Started again, so that its own program is one of this namespace's mounts (as every
    // program it starts is): the one it runs now was opened through the machine's.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(cmdline, word, '\0');) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "the live tests could not start again: %s\n", std::strerror(errno));
    _exit(1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) _exit(1);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace qdapifsm::testing
