// What /proc tells of processes that live, that are gone, and that end while being read.
#include "drivers/qdapifsm/posix/ApHostProcess.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qdapifsm {
namespace {

TEST(ApHostProcessTest, AParentIsKnownOnlyWhileTheProcessIsThere) {
  EXPECT_EQ(ApHostParentOf(getpid()), static_cast<std::uint64_t>(getppid()));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ApHostParentOf(child), std::nullopt);
  EXPECT_EQ(ApHostImageOf(child), "");
}

// Processes end between the open of their stat file and its read: the event thread that
// asks must get no answer, never an exception.
TEST(ApHostProcessTest, ProcessesEndingWhileAskedAboutAreNoFault) {
  std::atomic<pid_t> latest{0};
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) {
      const pid_t pid = latest.load();
      if (pid > 0) (void)ApHostParentOf(pid);
    }
  });
  for (int i = 0; i < 300; ++i) {
    pid_t child = 0;
    char true_program[] = "/bin/true";
    char* argv[] = {true_program, nullptr};
    ASSERT_EQ(posix_spawn(&child, true_program, nullptr, nullptr, argv, environ), 0);
    latest = child;
    waitpid(child, nullptr, 0);
  }
  done = true;
  asker.join();
}

}  // namespace
}  // namespace qdapifsm
