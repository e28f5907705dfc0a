// A child applying packages is killed at random moments: the engine must always open
// again on the old or the new definitions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "LurcaTestKit.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;

// Two halves of the rounds, each a test of its own, so that they can run side by side.
class ApplyKillTest : public HwXmlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ApplyKillTest, TheEngineReopensOnTheOldOrTheNewVersion) {
  setenv("HARROWIND_MACHINE", root_.c_str(), 1);
  ResetEngineLog();
  MakeHostFolder("C:\\Program\\quarantine");
  fs::create_directories(HostPath("C:\\Program\\Definitions"));
  fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
  lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Program\\Definitions"), lurca::testkit::SampleDefinitions(100));
  lurca::testkit::WriteSignedFile(HostPath("C:\\Updates\\old.upd"),
                                  lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(100)));
  lurca::testkit::WriteSignedFile(HostPath("C:\\Updates\\new.upd"),
                                  lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(200)));

  std::mt19937 random(36 + GetParam());
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // Each round starts from the old set: once the new one is in, the old one is refused
    // (definitions never go back), and only a first apply is a change that can tear.
    lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Program\\Definitions"),
                                           lurca::testkit::SampleDefinitions(100));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(APPLY_PROBE, APPLY_PROBE, "C:\\Updates\\new.upd", "C:\\Updates\\old.upd", nullptr);
      _exit(127);
    }
    close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(read(out[0], ready, 6), 6);
    close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    ASSERT_TRUE(QdfwOpenDuviroDigineW(u"C:\\Program\\Definitions", u"C:\\Program\\quarantine"));
    char version[32] = {};
    ASSERT_TRUE(QdfwGetDefVersionA(version, sizeof version));
    EXPECT_TRUE(std::string(version) == "100" || std::string(version) == "200") << version;
    QdfwCloseDuviroDigine();
  }
  ResetEngineLog();
}

INSTANTIATE_TEST_SUITE_P(Halves, ApplyKillTest, ::testing::Range(0, 2));

}  // namespace
