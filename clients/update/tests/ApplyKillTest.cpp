// A child applying packages is killed at random moments: the engine must always open
// again on the old or the new definitions. The child is a fork of this test, not a program
// of its own: under the sanitizers starting a program was most of each round.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "LurcaTestKit.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "platform/machine.h"
#include "platform/testkit/ThreadState.h"
#include "xml/tests/HwXmlFixture.h"

// Without the allocation stacks the sanitizer keeps by default: every allocation a forked
// child records writes to the parent's stack table, one copied page at a time. A fault found
// here is still reported, without where its memory was allocated; the update tests run the
// same code with those stacks.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }

namespace {

namespace fs = std::filesystem;

// The child: opens the engine of the machine's C:\Program, writes "r" once open, applies the
// new set and writes "a" once that apply has returned, then applies the new and the old set
// in turn until killed. Whether each apply took is for the test to read from the engine folder.
[[noreturn]] void ApplyUntilKilled(int out) {
  // Its own connections to the machine's stores, not the parent's.
  platform::SetMachineRoot(platform::MachineRoot());
  if (!QdfwOpenDuviroDigineA("C:\\Program\\Definitions", "C:\\Program\\quarantine")) std::_Exit(3);
  if (::write(out, "r", 1) != 1) std::_Exit(4);
  (void)QdfwApplyDefinitionUpdateA("C:\\Updates\\new.upd");
  if (::write(out, "a", 1) != 1) std::_Exit(4);
  for (unsigned i = 0;; ++i)
    (void)QdfwApplyDefinitionUpdateA(i % 2 == 0 ? "C:\\Updates\\old.upd" : "C:\\Updates\\new.upd");
}

// Two halves of the rounds, each a test of its own, so that they can run side by side.
class ApplyKillTest : public HwXmlFixture, public ::testing::WithParamInterface<int> {
 protected:
  struct Child {
    pid_t pid = -1;
    int out = -1;  // what the child writes
  };
  static Child Start() {
    // Only the forking thread goes on in the child: a lock another thread held would never
    // be released there.
    if (ThreadCount() != 1) return {};
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ApplyUntilKilled(out[1]);
    }
    ::close(out[1]);
    if (pid < 0) {
      ::close(out[0]);
      return {};
    }
    return {pid, out[0]};
  }
  // Waits for the child's next sign; false when it ended instead.
  static bool Await(const Child& child, char sign) {
    char got = 0;
    return ::read(child.out, &got, 1) == 1 && got == sign;
  }
  static void Stop(const Child& child) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.out);
  }
  // Each round starts from the old set: once the new one is in, the old one is refused
  // (definitions never go back), and only a first apply is a change that can tear.
  void WriteOldSet() const {
    lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Program\\Definitions"),
                                           lurca::testkit::SampleDefinitions(100));
  }
};

TEST_P(ApplyKillTest, TheEngineReopensOnTheOldOrTheNewVersion) {
  setenv("HARROWIND_MACHINE", root_.c_str(), 1);
  ResetEngineLog();
  MakeHostFolder("C:\\Program\\quarantine");
  fs::create_directories(HostPath("C:\\Program\\Definitions"));
  fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
  WriteOldSet();
  lurca::testkit::WriteSignedFile(HostPath("C:\\Updates\\old.upd"),
                                  lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(100)));
  lurca::testkit::WriteSignedFile(HostPath("C:\\Updates\\new.upd"),
                                  lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(200)));

  // How long the first apply takes here, timed on a child: the kills fall anywhere in it or
  // a little after, where the change happens, not in the opening before it.
  long applyUs = 0;
  {
    const Child child = Start();
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(Await(child, 'r'));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Await(child, 'a'));
    applyUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    Stop(child);
  }

  std::mt19937 random(36 + GetParam());
  // Up to twice that: one timing is a rough guide on a busy machine, and half the kills or
  // so fall after the change, where the child goes on applying what it must refuse.
  std::uniform_int_distribution<long> delay(0, std::max(2 * applyUs, 1000L));
  int applied = 0;  // rounds killed after the new set was in
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    WriteOldSet();
    const Child child = Start();
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(Await(child, 'r'));
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    Stop(child);

    ASSERT_TRUE(QdfwOpenDuviroDigineW(u"C:\\Program\\Definitions", u"C:\\Program\\quarantine"));
    char version[32] = {};
    ASSERT_TRUE(QdfwGetDefVersionA(version, sizeof version));
    EXPECT_TRUE(std::string(version) == "100" || std::string(version) == "200") << version;
    if (std::string(version) == "200") ++applied;
    QdfwCloseDuviroDigine();
  }
  ResetEngineLog();
  RecordProperty("applyMicroseconds", static_cast<int>(applyUs));
  RecordProperty("applied", applied);
  // The kills fell on both sides of the change, not only before it.
  EXPECT_GT(applied, 0);
  EXPECT_GT(kRounds - applied, 0);
}

INSTANTIATE_TEST_SUITE_P(Halves, ApplyKillTest, ::testing::Range(0, 2));

}  // namespace
