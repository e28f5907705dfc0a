// A quarantine killed at any moment leaves the original in place or a complete copy whose
// record restores it, never neither. A child process quarantines and restores one file
// over and over; the test kills it at random moments and checks what is left. The child is a
// fork of the test, not the test program started again: under the sanitizers starting the
// program was most of each round.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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

#include "engine/quarantine/tests/QuarantineTestMachine.h"
#include "platform/machine.h"
#include "platform/testkit/ThreadState.h"

// Without the allocation stacks the sanitizer keeps by default: every allocation a forked
// child records writes to the parent's stack table, one copied page at a time, which was
// half of each round. A fault found here is still reported, without where its memory was
// allocated; the other quarantine tests run the same code with those stacks.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }

namespace {

constexpr const char* kVictim = "C:\\data\\victim.exe";
// The rounds of each quarter (a test of its own, so that the four can run side by side).
constexpr int kRounds = 50;
constexpr int kQuarters = 4;

// One cycle of the child's work: the victim quarantined, then restored. 0, or the step
// that failed.
int QuarantineAndRestore(DuviroDigineUtils& utils, CleanerOptions& options, ThreatData& threat) {
  CustomXMLParser parser;
  quarantine::QuarantineRecord record;
  if (!record.Open(&utils, &options, &parser)) return 2;
  record.SetThreat(&threat);
  if (!record.CreateQuarantineRecdXMLRootNode("{00000000-0000-0000-0000-000000000077}")) return 2;
  if (record.GetFileFix()->MoveFileToQuarantine(kVictim, {.kind = 4}) != quarantine::kQuarantineDone) return 3;
  const std::string path = record.GetQuarantineRecordFilePath(77, record.GetRecordText());
  CustomXMLParser readParser;
  quarantine::QuarantineRecord reader;
  if (!reader.Open(&utils, &options, &readParser) || !reader.RestoreOrDeleteThreat(true, path, {})) return 4;
  return 0;
}

// The child: quarantine and restore until killed. It times its first cycle, set-up included,
// and writes how long that took, in microseconds and a line feed, to ready as the sign that
// it is: the kills' range comes from the child's own pace, whatever else the machine is doing.
[[noreturn]] void QuarantineUntilKilled(int ready) {
  const auto start = std::chrono::steady_clock::now();
  // Its own connections to the machine's stores, not the parent's.
  platform::SetMachineRoot(platform::MachineRoot());
  DuviroDigineUtils utils;
  CleanerOptions options;
  ThreatData threat;
  threat.threatId = 77;
  if (const int failed = QuarantineAndRestore(utils, options, threat); failed != 0) std::_Exit(failed);
  const long took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  const std::string line = std::to_string(took) + "\n";
  if (::write(ready, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(5);
  for (;;) {
    if (const int failed = QuarantineAndRestore(utils, options, threat); failed != 0) std::_Exit(failed);
  }
}

class QuarantineCrashTest : public QuarantineTestMachine, public ::testing::WithParamInterface<int> {
 protected:
  struct Child {
    pid_t pid = -1;
    int ready = -1;  // where the child writes how long its first cycle took
  };
  static Child StartChild() {
    // Only the forking thread goes on in the child: a lock another thread held would never
    // be released there.
    int ready[2];
    if (ThreadCount() != 1 || ::pipe2(ready, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      QuarantineUntilKilled(ready[1]);
    }
    ::close(ready[1]);
    return {pid, ready[0]};
  }
  // The child's first cycle in microseconds, read without polling (a poll a few hundred
  // microseconds costs processor time under the sanitizers); -1 when it never finished one.
  static long FirstCycle(const Child& child) {
    std::string text;
    char c = 0;
    pollfd wait{child.ready, POLLIN, 0};
    while (::poll(&wait, 1, 30000) == 1 && ::read(child.ready, &c, 1) == 1) {
      if (c == '\n') return std::atol(text.c_str());
      text += c;
    }
    return -1;
  }
};

TEST_P(QuarantineCrashTest, KilledAtRandomMomentsNeverLosesTheFile) {
  const std::string original = Pattern(64 * 1000, 13);
  std::mt19937 random(20261212 + GetParam());
  std::uniform_real_distribution<double> share(0.0, 1.0);
  int quarantinedAtKill = 0;
  int recordsAtKill = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (!HostFileExists(kVictim)) WriteHostFile(kVictim, original);
    const Child started = StartChild();
    const pid_t child = started.pid;
    ASSERT_GT(child, 0);
    // The kill falls anywhere in the child's next cycle or so (its first, timed by the child
    // itself, was at least one cycle long): the cycles repeat, so that is every moment of one.
    const long cycle = FirstCycle(started);
    ::close(started.ready);
    if (cycle < 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      FAIL() << "the child never finished its first cycle";
    }
    const double drawn = share(random);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(drawn * std::max(cycle, 300L))));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    // Whatever is at the original path is the whole original.
    if (HostFileExists(kVictim)) {
      ASSERT_EQ(ReadHostFile(kVictim), original);
    } else {
      ++quarantinedAtKill;
    }
    // Every record restores.
    for (const std::string& name : QuarantineNames()) {
      if (name.rfind("QR", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".xml") continue;
      ++recordsAtKill;
      ASSERT_TRUE(RestoreOrDelete(true, std::string(kQuarantine) + "\\" + name)) << name;
    }
    ASSERT_TRUE(HostFileExists(kVictim));
    ASSERT_EQ(ReadHostFile(kVictim), original);
    // What a crash may leave behind is only debris: copies without a record, temporary files.
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(kQuarantine))) {
      std::filesystem::remove(entry.path());
    }
    for (const std::string& name : Names("C:\\data")) {
      ASSERT_TRUE(name == "victim.exe" || (name.front() == '{' && name.substr(name.size() - 4) == ".tmp")) << name;
      if (name.front() == '{') std::filesystem::remove(HostPath("C:\\data\\" + name));
    }
  }
  // The kills fell inside the work, not only before or after it.
  EXPECT_GT(quarantinedAtKill, kRounds / 10);
  EXPECT_GT(recordsAtKill, kRounds / 10);
  RecordProperty("quarantinedAtKill", quarantinedAtKill);
  RecordProperty("recordsAtKill", recordsAtKill);
}

INSTANTIATE_TEST_SUITE_P(Quarters, QuarantineCrashTest, ::testing::Range(0, kQuarters));

}  // namespace
