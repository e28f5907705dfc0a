// The shared library in programs of its own, one run from a folder of its own while
// another folder is current; and a program killed at random moments while it saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/testkit/ThreadState.h"
#include "xml/HwApStatistics.h"
#include "xml/HwScanSettings.h"
#include "xml/tests/HwXmlFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class HwProcessTest : public HwXmlFixture {
 protected:
  struct Child {
    pid_t pid = -1;
    int output = -1;  // the child's standard output
  };

  // Starts the probe at its host path with the machine of this test, in a current folder.
  Child Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder) {
    std::vector<std::string> texts = {program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HARROWIND_MACHINE=" + root_};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("HARROWIND_MACHINE=", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
      ::dup2(pipe[1], STDOUT_FILENO);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipe[1]);
    child.output = pipe[0];
    return child;
  }

  // A child that saves over and over until killed, as a program using the library does:
  // a fork of this test, whose program folder is the machine's C:\Program. It prints
  // "ready", then toggles a flag and saves, printing "saved" after each save. Started as a
  // program of its own, under the sanitizers its start was most of each round.
  static Child StartSaving() {
    Child child;
    // Only the forking thread goes on in the child: a lock another thread held would never
    // be released there.
    int pipe[2];
    if (ThreadCount() != 1 || ::pipe2(pipe, O_CLOEXEC) != 0) return child;
    child.pid = ::fork();
    if (child.pid == 0) {
      ::close(pipe[0]);
      // Its own connections to the machine's stores, not the parent's.
      platform::SetMachineRoot(platform::MachineRoot());
      if (::write(pipe[1], "ready\n", 6) != 6) std::_Exit(4);
      for (;;) {
        CHwScanSettingsFactory factory;
        if (factory.Initailize() != 1) std::_Exit(3);
        std::unique_ptr<CHwScanSettings> quick = factory.GetScanConfig(1);
        quick->SetVirusEnabled(!quick->VirusEnabled());
        factory.Save();
        if (::write(pipe[1], "saved\n", 6) != 6) std::_Exit(4);
      }
    }
    ::close(pipe[1]);
    child.output = pipe[0];
    return child;
  }

  // Reads what the child printed until it closes its output or a line is complete.
  static std::string Read(int fd, bool line) {
    std::string text;
    char c = 0;
    // Only a guard against a hung child: under the sanitizers on a busy machine a thousand
    // rounds print their line after half a minute.
    while (::poll(std::vector<pollfd>{{fd, POLLIN, 0}}.data(), 1, 180000) == 1 && ::read(fd, &c, 1) == 1) {
      text += c;
      if (line && c == '\n') break;
    }
    return text;
  }

  // Runs the probe to its end: its exit code and what it printed.
  std::pair<int, std::string> Run(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& folder) {
    const Child child = Start(program, arguments, folder);
    std::string output = Read(child.output, false);
    ::close(child.output);
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  // Places the probe as a program of this machine.
  std::string InstallProbe(std::string_view windowsPath) {
    const std::string host = HostPath(windowsPath);
    fs::create_directories(fs::path(host).parent_path());
    fs::copy_file(HWXML_PROBE, host);
    return host;
  }
};

TEST_F(HwProcessTest, AProgramInAFolderOfItsOwnUsesThatFolderWhateverIsCurrent) {
  AddDrive('D');
  const std::string program = InstallProbe("D:\\Tools\\prog");
  WriteHostFile("D:\\Tools\\HwScanConfig.xml", Shipped("HwScanConfig.xml"));
  WriteHostFile("C:\\Other\\HwScanConfig.xml",
                "<Scan-Config><ScanSetting scanType=\"1\" priority=\"0\"/></Scan-Config>");
  const std::string decoy = ReadHostFile("C:\\Other\\HwScanConfig.xml");
  const std::string current = HostPath("C:\\Other");

  EXPECT_EQ(Run(program, {"read"}, current), std::make_pair(0, std::string("1 1\n")));
  EXPECT_EQ(Run(program, {"save", "3"}, current), std::make_pair(0, std::string("saved\n")));
  EXPECT_EQ(Run(program, {"read"}, current), std::make_pair(0, std::string("1 3\n")));
  EXPECT_EQ(ReadHostFile("C:\\Other\\HwScanConfig.xml"), decoy);
  // The library's error reaches the program as the one exported type.
  EXPECT_EQ(Run(program, {"raise"}, current), std::make_pair(1, std::string("raised 0x80004003\n")));
}

// Whenever the saving program dies, the file holds the old settings or the new, whole.
TEST_F(HwProcessTest, ASaveKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  constexpr int kRounds = 100;
  const std::string shipped = Shipped("HwScanConfig.xml");
  // The two documents the child writes in turn.
  WriteProgramFile("HwScanConfig.xml", shipped);
  std::string written[2];
  for (std::string& text : written) {
    CHwScanSettingsFactory factory;
    ASSERT_EQ(factory.Initailize(), 1);
    std::unique_ptr<CHwScanSettings> quick = factory.GetScanConfig(1);
    quick->SetVirusEnabled(!quick->VirusEnabled());
    factory.Save();
    text = ReadProgramFile("HwScanConfig.xml");
  }
  ASSERT_NE(written[0], written[1]);
  // How long one of the child's saves takes, timed on a child: a new process saves more
  // slowly than this warm one, the more so on a busy machine.
  WriteProgramFile("HwScanConfig.xml", shipped);
  long cycle = 0;
  {
    const Child child = StartSaving();
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(Read(child.output, true), "ready\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Read(child.output, true), "saved\n");
    ASSERT_EQ(Read(child.output, true), "saved\n");
    cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 2;
    ::kill(child.pid, SIGKILL);
    ASSERT_EQ(::waitpid(child.pid, nullptr, 0), child.pid);
    ::close(child.output);
  }
  WriteProgramFile("HwScanConfig.xml", shipped);

  std::mt19937 random(20240611);
  // Up to two and a half saves: a kill may find the first save or the second under way.
  std::uniform_int_distribution<long> delay(0, std::max<long>(5 * cycle / 2, 1000));
  int seen[2] = {0, 0};
  int debris = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const Child child = StartSaving();
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(Read(child.output, true), "ready\n");
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ::close(child.output);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    const std::string text = ReadProgramFile("HwScanConfig.xml");
    ASSERT_TRUE(text == shipped || text == written[0] || text == written[1]) << text;
    if (text != shipped) ++seen[text == written[1] ? 1 : 0];
    CHwScanSettingsFactory factory;
    ASSERT_EQ(factory.Initailize(), 1);
    // What a kill may leave besides is a temporary file of the save it interrupted.
    for (const auto& entry : fs::directory_iterator(HostPath(kProgramFolder))) {
      const std::string name = entry.path().filename().string();
      if (name == "HwScanConfig.xml") continue;
      ASSERT_EQ(name.rfind("HwScanConfig.xml.tmp.", 0), 0u) << name;
      fs::remove(entry.path());
      ++debris;
    }
  }
  // The kills fell inside the saving, not only before it.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  RecordProperty("interruptedSaves", debris);
}

// The protection service stamps the update time while the console writes the counts:
// each loads the whole file, changes its figure and saves the whole file, so without the
// lock on the `stat` folder one would put back the other's older figure.
TEST_F(HwProcessTest, TwoProgramsChangingDifferentFiguresLoseNeither) {
  constexpr int kRounds = 1000;
  // Each save syncs the disk; on a memory file system, where that costs nothing, the
  // rounds take a fraction of a second rather than half a minute. The lock is the same.
  struct MemoryFolder {
    std::string path = "/dev/shm/hw-stat-XXXXXX";
    bool made = ::mkdtemp(path.data()) != nullptr;
    ~MemoryFolder() {
      std::error_code ignored;
      if (made) fs::remove_all(path, ignored);
    }
  } memory;
  const std::string folder = memory.made ? memory.path : root_ + "/m";
  fs::create_directories(folder + "/Program/stat");
  std::ofstream(root_ + "/drives", std::ios::app) << "M: " << folder << "\n";
  ReloadMachine();
  platform::SetModuleFileName("M:\\Program\\hw.exe");
  const std::string program = folder + "/Program/hwprobe";
  fs::copy_file(HWXML_PROBE, program);
  std::ofstream(folder + "/Program/stat/HwApStatistics.xml") << Shipped("stat\\HwApStatistics.xml");

  const Child counts = Start(program, {"counts", std::to_string(kRounds)}, drive_);
  const Child stamps = Start(program, {"stamp", std::to_string(kRounds)}, drive_);
  const std::string counted = Read(counts.output, false);
  const std::string stamped = Read(stamps.output, false);
  for (const Child& child : {counts, stamps}) {
    ::close(child.output);
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  }
  EXPECT_EQ(counted, "kept\n");  // the counts never went back between two of its own saves
  std::int32_t blocked = 0, quarantined = 0;
  CHwApStatistics::GetStatistics(blocked, quarantined);
  EXPECT_EQ(blocked, kRounds);
  EXPECT_EQ(quarantined, 2 * kRounds);
  EXPECT_NE(stamped, "\n");
  EXPECT_EQ(CHwApStatistics::GetLastUpdatePerfomed() + "\n", stamped);
}

}  // namespace
