// A quarantine killed at any moment leaves the original in place or a complete copy whose
// record restores it, never neither. A child process quarantines and restores one file
// over and over; the test kills it at random moments and checks what is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace {

constexpr const char* kVictim = "C:\\data\\victim.exe";
constexpr const char* kChildRoot = "HW_QUARANTINE_CRASH_ROOT";
constexpr const char* kReady = "C:\\data\\child.ready";
constexpr int kRounds = 200;

// Runs only as the child of the crash test: quarantine and restore until killed.
TEST(QuarantineCrashChild, LoopUntilKilled) {
  const char* root = std::getenv(kChildRoot);
  if (root == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  platform::SetMachineRoot(root);
  ASSERT_TRUE(CleanerOptions::SetQuarantineFolder("C:\\Quarantine"));
  DuviroDigineUtils utils;
  CleanerOptions options;
  ThreatData threat;
  threat.threatId = 77;
  std::FILE* ready = platform::OpenFile(kReady, "wb");
  if (ready != nullptr) std::fclose(ready);
  for (;;) {
    CustomXMLParser parser;
    quarantine::QuarantineRecord record;
    if (!record.Open(&utils, &options, &parser)) std::_Exit(2);
    record.SetThreat(&threat);
    if (!record.CreateQuarantineRecdXMLRootNode("{00000000-0000-0000-0000-000000000077}")) std::_Exit(2);
    if (record.GetFileFix()->MoveFileToQuarantine(4, kVictim, true, 0, false, false, false, false, 0, 0, {}, 0) !=
        quarantine::kQuarantineDone) {
      std::_Exit(3);
    }
    const std::string path = record.GetQuarantineRecordFilePath(77, record.GetRecordText());
    CustomXMLParser readParser;
    quarantine::QuarantineRecord reader;
    if (!reader.Open(&utils, &options, &readParser) || !reader.RestoreOrDeleteThreat(true, path, {})) std::_Exit(4);
  }
}

class QuarantineCrashTest : public QuarantineTestMachine {
 protected:
  pid_t StartChild() {
    const std::string filter = "--gtest_filter=QuarantineCrashChild.LoopUntilKilled";
    char* argv[] = {const_cast<char*>("crash_child"), const_cast<char*>(filter.c_str()), nullptr};
    ::setenv(kChildRoot, platform::MachineRoot().c_str(), 1);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ);
    ::unsetenv(kChildRoot);
    return error == 0 ? pid : -1;
  }
};

TEST_F(QuarantineCrashTest, KilledAtRandomMomentsNeverLosesTheFile) {
  const std::string original = Pattern(64 * 1000, 13);
  // One quarantine and restore here gives the length of the child's cycle; the kills
  // spread over three cycles, however fast this machine or build is.
  WriteHostFile(kVictim, original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Fix().MoveFileToQuarantine(4, kVictim, true, 0, false, false, false, false, 0, 0, {}, 0),
            quarantine::kQuarantineDone);
  ASSERT_TRUE(RestoreOrDelete(true, RecordPath()));
  const auto cycle =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(20261212);
  std::uniform_int_distribution<long> delay(0, std::max<long>(3 * cycle, 1000));
  int quarantinedAtKill = 0;
  int recordsAtKill = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (!HostFileExists(kVictim)) WriteHostFile(kVictim, original);
    std::filesystem::remove(HostPath(kReady));
    const pid_t child = StartChild();
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HostFileExists(kReady) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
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
      ASSERT_TRUE(name == "victim.exe" || name == "child.ready" ||
                  (name.front() == '{' && name.substr(name.size() - 4) == ".tmp"))
          << name;
      if (name.front() == '{') std::filesystem::remove(HostPath("C:\\data\\" + name));
    }
  }
  // The kills fell inside the work, not only before or after it.
  EXPECT_GT(quarantinedAtKill, kRounds / 10);
  EXPECT_GT(recordsAtKill, kRounds / 10);
  RecordProperty("quarantinedAtKill", quarantinedAtKill);
  RecordProperty("recordsAtKill", recordsAtKill);
}

}  // namespace
