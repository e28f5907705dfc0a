// A rewrite killed at any moment leaves the old content or the new, never a mixture.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "remediation/tests/RemTestKit.h"

extern char** environ;

namespace {

class CrashTest : public RemFixture, public ::testing::WithParamInterface<int> {
 protected:
  pid_t Start(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    const std::string off = std::to_string(offset);
    const std::string len = std::to_string(length);
    const std::string env = "HARROWIND_MACHINE=" + root_;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("HARROWIND_MACHINE=", 0) != 0) envp.push_back(*e);
    }
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(CHUNK_CHILD), const_cast<char*>(path.c_str()), const_cast<char*>(off.c_str()),
                    const_cast<char*>(len.c_str()), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, CHUNK_CHILD, nullptr, nullptr, argv, envp.data()), 0);
    return pid;
  }
  int Wait(pid_t pid) {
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

  // One whole run tells how long a rewrite takes here.
  WriteHostFile(path, original);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(path, offset, length)), 0);
  const auto span = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(ReadHostFile(path), cut);

  int oldSeen = 0;
  int newSeen = 0;
  const auto spanUs = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  WriteHostFile(path, original);
  for (int i = 0; i < 50; ++i) {
    const pid_t pid = Start(path, offset, length);
    std::this_thread::sleep_for(std::chrono::microseconds(moments() % (spanUs + spanUs / 5 + 1)));
    ::kill(pid, SIGKILL);
    Wait(pid);
    const std::string now = ReadHostFile(path);
    const bool isOld = now == original;
    const bool isNew = now == cut;
    ASSERT_TRUE(isOld || isNew) << "kill " << i << " left " << now.size() << " bytes of something else";
    (isOld ? oldSeen : newSeen)++;
    if (isNew) WriteHostFile(path, original);
    // A killed rewrite may leave its temporary file; the next run must not mind it.
    for (const auto& e : std::filesystem::directory_iterator(HostPath("C:\\crash"))) {
      if (e.path().filename() != "victim.bin") std::filesystem::remove(e.path());
    }
  }
  RecordProperty("rewriteMicroseconds", static_cast<int>(spanUs));
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 0);
}

// Two halves of the kills, each a test of its own, so that they can run side by side.
INSTANTIATE_TEST_SUITE_P(Halves, CrashTest, ::testing::Range(0, 2));

}  // namespace
