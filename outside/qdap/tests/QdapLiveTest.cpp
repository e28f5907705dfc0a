// The library hosting the filter itself, as the protection service runs it: fanotify on the
// machine's drives, the engine and the stand-in core deciding in the readers' threads, and
// a child program opening files. Needs root (skipped otherwise).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "drivers/qdapifsm/testkit/OwnPidNamespace.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "outside/qdap/include/Qdap.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/WaitUntil.h"
#include "tools/hwscan/TestSamples.h"

extern char** environ;

namespace {

// Before main: live protection sees the test's processes alone.
[[maybe_unused]] const bool kInOwnPidNamespace = (qdapifsm::testing::EnterOwnPidNamespace(), true);

namespace fs = std::filesystem;

class QdapLiveTest : public MachineFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "live protection needs root (fanotify permission events)";
    MachineFixture::SetUp();
    // The child's image gets a name through a drive that is not watched.
    std::ofstream(root_ + "/drives") << "C: " << drive_ << "\nD: " << root_ << "/d\nZ: / type=remote\n";
    fs::create_directories(root_ + "/d");
    ReloadMachine();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    ASSERT_TRUE(QdfwOpenDuviroDigineA("C:\\Program\\Definitions", "C:\\Program\\quarantine"));
    for (std::uint32_t id = QDAP_MONITOR_FILE_OPEN_READ; id <= QDAP_MONITOR_FILE_LAST; ++id) {
      QDAPSetMonitorActive(id, 1);
      for (std::uint32_t kind = 1; kind <= 6; ++kind)
        QDAPSetMonitorAction(id, kind, kind == QDAP_KIND_KNOWN_BAD ? QDAP_ACTION_BLOCK : QDAP_ACTION_ALLOW);
    }
    QDAPAddAllowedPid(static_cast<std::uint32_t>(getpid()));
  }
  void TearDown() override {
    if (root_.empty()) return;
    QDAPStop();
    QDAPRemoveAllAllowedPids();
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    MachineFixture::TearDown();
  }
  // What the child program's open of a file of D: gave: "0", or the errno.
  std::string ChildOpen(const std::string& name) {
    const std::string path = root_ + "/d/" + name;
    int out[2];
    if (pipe(out) != 0) return "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(HW_LIVE_CHILD), const_cast<char*>("open"), const_cast<char*>(path.c_str()),
                    nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, HW_LIVE_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(out[0]);
    if (spawned != 0) return "spawn";
    waitpid(child, nullptr, 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

TEST_F(QdapLiveTest, ALargeSparseFileIsScannedInTimeAndRefusedAtItsFirstOpen) {
  // 400 MiB of which one block holds data: the test file at its start.
  const std::string sparse = root_ + "/d/sparse.bin";
  std::ofstream(sparse, std::ios::binary) << hwsamples::StandardTestFile();
  fs::resize_file(sparse, 400ull << 20);
  std::ofstream(root_ + "/d/clean.txt") << hwsamples::CleanSample();
  ASSERT_EQ(QDAPStart(0), static_cast<std::uint32_t>(QDAP_ERROR_SUCCESS));
  // A verdict that came too late would have let it open.
  EXPECT_EQ(ChildOpen("sparse.bin"), std::to_string(EPERM));
  EXPECT_EQ(ChildOpen("clean.txt"), "0");
}

// Quarantined through the filter's own threads: the file judged is the one the opener's
// event held, and it is that file that goes; a clean one beside it opens unharmed.
TEST_F(QdapLiveTest, AThreatOpenedIsQuarantinedWhereItsNameLeadsToTheFileJudged) {
  for (std::uint32_t id = QDAP_MONITOR_FILE_OPEN_READ; id <= QDAP_MONITOR_FILE_LAST; ++id)
    QDAPSetMonitorAction(id, QDAP_KIND_KNOWN_BAD, QDAP_ACTION_QUARANTINE);
  std::ofstream(root_ + "/d/t.com", std::ios::binary) << hwsamples::StandardTestFile();
  std::ofstream(root_ + "/d/clean.txt") << hwsamples::CleanSample();
  ASSERT_EQ(QDAPStart(0), static_cast<std::uint32_t>(QDAP_ERROR_SUCCESS));
  EXPECT_EQ(ChildOpen("t.com"), std::to_string(EPERM));
  EXPECT_TRUE(hwtest::WaitUntil([&] { return !fs::exists(root_ + "/d/t.com"); })) << "the threat was not quarantined";
  EXPECT_EQ(ChildOpen("clean.txt"), "0");
}

}  // namespace
