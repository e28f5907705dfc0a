// A rewrite killed at any moment leaves the old content or the new, never a mixture. The
// child that rewrites is a fork of this test, ready with the library initialised: started
// as a program of its own, under the sanitizers its start and its exit took most of each
// round, and most kills fell there rather than in the rewrite.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <thread>

#include "platform/machine.h"
#include "platform/testkit/ThreadState.h"
#include "remediation/tests/RemTestKit.h"

namespace {

class CrashTest : public RemFixture, public ::testing::WithParamInterface<int> {
 protected:
  // A child that cuts one chunk out of the file and ends: 0 when the cut was made.
  static pid_t Start(const std::u16string& path, std::uint64_t offset, std::uint64_t length) {
    // Only the forking thread goes on in the child: a lock another thread held would never
    // be released there.
    if (ThreadCount() != 1) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Its own connections to the machine's stores, not the parent's.
    platform::SetMachineRoot(platform::MachineRoot());
    RemFileRemoveChunkParams b{path.c_str(), offset, length, REM_FROM_BEGIN, nullptr};
    std::_Exit(RemFileRemoveChunk(&b) == REM_OK ? 0 : 1);
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

TEST_P(CrashTest, AKilledRemoveChunkLeavesTheOldOrTheNewContent) {
  std::mt19937_64 random(26);
  std::mt19937_64 moments(26 + GetParam());
  // Thirty-two copy buffers: enough moments to be killed in, and quick under the sanitizers.
  std::string original(std::size_t{8} << 20, '\0');
  for (char& c : original) c = static_cast<char>(random());
  const std::uint64_t offset = 3456789;
  const std::uint64_t length = 4321;
  std::string cut = original;
  cut.erase(offset, length);
  const std::string path = "C:\\crash\\victim.bin";
  const std::u16string widePath = platform::Utf8ToUtf16(path);

  // One whole run tells how long a rewrite takes here.
  WriteHostFile(path, original);
  const auto begin = std::chrono::steady_clock::now();
  const pid_t first = Start(widePath, offset, length);
  ASSERT_GT(first, 0);
  ASSERT_EQ(Wait(first), 0);
  const auto span = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(ReadHostFile(path), cut);

  int oldSeen = 0;
  int newSeen = 0;
  int interrupted = 0;  // kills that fell while the temporary file was being written
  const auto spanUs = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  // Whether the file holds the old content or the new, read in small pieces into one
  // buffer: after each fork, every page of the test's that it writes is copied or faults
  // again, which for a whole 8 MiB copy a round was most of the test's processor time.
  std::vector<char> piece(std::size_t{64} << 10);
  const auto holds = [&](const std::string& content) {
    std::ifstream in(HostPath(path), std::ios::binary);
    std::size_t at = 0;
    for (;;) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) return at == content.size();
      if (at + got > content.size() || std::memcmp(piece.data(), content.data() + at, got) != 0) return false;
      at += got;
    }
  };
  WriteHostFile(path, original);
  for (int i = 0; i < 50; ++i) {
    const pid_t pid = Start(widePath, offset, length);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moments() % (spanUs + spanUs / 5 + 1)));
    ::kill(pid, SIGKILL);
    Wait(pid);
    const bool isOld = holds(original);
    const bool isNew = !isOld && holds(cut);
    ASSERT_TRUE(isOld || isNew) << "kill " << i << " left " << std::filesystem::file_size(HostPath(path))
                                << " bytes of something else";
    (isOld ? oldSeen : newSeen)++;
    if (isNew) WriteHostFile(path, original);
    // A killed rewrite may leave its temporary file; the next run must not mind it.
    for (const auto& e : std::filesystem::directory_iterator(HostPath("C:\\crash"))) {
      if (e.path().filename() == "victim.bin") continue;
      std::filesystem::remove(e.path());
      ++interrupted;
    }
  }
  RecordProperty("rewriteMicroseconds", static_cast<int>(spanUs));
  RecordProperty("oldSeen", oldSeen);
  RecordProperty("newSeen", newSeen);
  RecordProperty("interrupted", interrupted);
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 0);
}

// Two halves of the kills, each a test of its own, so that they can run side by side.
INSTANTIATE_TEST_SUITE_P(Halves, CrashTest, ::testing::Range(0, 2));

}  // namespace
