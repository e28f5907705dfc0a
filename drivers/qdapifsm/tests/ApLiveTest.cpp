// The live sources on this host: fanotify over a drive folder of a throw-away machine.
// Needs root (skipped otherwise). Every child is waited for, and the fanotify groups go
// with the source, so a failing test leaves no mark and no process behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "drivers/qdapifsm/ApNameKey.h"
#include "drivers/qdapifsm/posix/ApFanotifySource.h"
#include "drivers/qdapifsm/testkit/FanotifyMarks.h"
#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdapifsm/testkit/OwnPidNamespace.h"
#include "drivers/qdapifsm/tests/ApTestKit.h"
#include "platform/testkit/WaitUntil.h"

extern char** environ;

namespace qdapifsm::testing {
namespace {

// Before main: the tests see their own processes alone.
[[maybe_unused]] const bool kInOwnPidNamespace = (EnterOwnPidNamespace(), true);

class LiveTest : public MachineFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "live protection needs root (fanotify permission events)";
    MachineFixture::SetUp();
    // Programs anywhere on the host get names through a drive that is not watched.
    std::ofstream(root_ + "/drives", std::ios::app) << "Z: / type=remote\n";
    ReloadMachine();
    driver_ = std::make_unique<ApDriver>(Clock());
    ASSERT_EQ(driver_->Load(), STATUS_SUCCESS);
    source_ = std::make_unique<ApFanotifySource>(*driver_);
    if (!source_->Start()) GTEST_SKIP() << "fanotify is not available here: " << std::strerror(errno);
    ASSERT_TRUE(driver_->PortConnect(&client_));
    client_.answer = [this](const ApReceived& received) {
      const std::string path = AttributeText(received, AP_ATTR_PATH);
      const bool deny = path.find("bad") != std::string::npos ||
                        AttributeText(received, AP_ATTR_IMAGE_PATH).find("bad") != std::string::npos;
      return ApPortReply{0, deny ? AP_VERDICT_DENY : AP_VERDICT_ALLOW, 0, noCache_ ? AP_REPLY_NO_CACHE : 0u};
    };
    Monitor(AP_MONITOR_PROCESS, true);
  }
  virtual ApClock& Clock() { return SteadyClock(); }
  void TearDown() override {
    source_.reset();
    driver_.reset();
    if (!root_.empty()) MachineFixture::TearDown();
  }
  void Monitor(std::uint32_t monitor, bool on) {
    const ApPortCommand command{AP_CMD_SET_MONITOR, 0, monitor, static_cast<std::uint8_t>(on ? 1 : 0), {}};
    ASSERT_EQ(driver_->PortMessage({.input = &command, .inputLength = kApCommandArgumentSize}).status, STATUS_SUCCESS);
  }
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string path = drive_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  // The test's own writes come after the fact: files are written before monitoring starts.
  void WatchFiles() { Monitor(AP_MONITOR_FILE, true); }
  // Runs the child helper; its printed line, or "timeout" (then it is killed). Children
  // run side by side hold no other's pipe.
  std::string Child(const char* mode, const std::string& path, const std::string& more = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(HW_LIVE_CHILD), const_cast<char*>(mode), const_cast<char*>(path.c_str()),
                    more.empty() ? nullptr : const_cast<char*>(more.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, HW_LIVE_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      return "spawn";
    }
    std::string text;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + hwtest::kWaitLimit;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        close(out[0]);
        return "timeout";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(out[0]);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::vector<std::string> Reports(std::uint32_t operation, const std::string& name) {
    std::vector<std::string> found;
    for (const ApReceived& received : client_.Sent()) {
      const std::string path =
          AttributeText(received,
                        received.Header().Category == AP_CATEGORY_PROCESS ? AP_ATTR_IMAGE_PATH : AP_ATTR_PATH);
      if (received.Header().Operation == operation && path.find(name) != std::string::npos) found.push_back(path);
    }
    return found;
  }
  bool WaitForReport(std::uint32_t operation, const std::string& name) {
    return hwtest::WaitUntil([&] { return !Reports(operation, name).empty(); });
  }

  ScriptedClient client_;
  std::atomic<bool> noCache_{false};  // read by the event source's thread
  std::unique_ptr<ApDriver> driver_;
  std::unique_ptr<ApFanotifySource> source_;
};

TEST_F(LiveTest, DeniedOpensAndExecsFailWithEperm) {
  const std::string bad = Write("bad.txt", "x");
  const std::string good = Write("good.txt", "x");
  const std::string script = Write("bad.sh", "#!/bin/sh\necho ran\n", 0755);
  WatchFiles();
  EXPECT_EQ(Child("open", bad), std::to_string(EPERM));
  EXPECT_EQ(Child("open", good), "0");
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "bad.txt").size(), 1u);
  EXPECT_EQ(Child("exec", script), std::to_string(EPERM));
}

// A file is judged through the descriptor the kernel hands over, whether or not it has a
// name here: a path longer than the kernel forms, a program removed and then started
// through its descriptor. Each is named by its device and inode.
TEST_F(LiveTest, AFileWithNoNameHereIsJudgedAllTheSame) {
  int dir = open(drive_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string deep = drive_;
  while (dir >= 0 && deep.size() <= PATH_MAX) {
    const std::string part(200, 'd');
    mkdirat(dir, part.c_str(), 0755);
    const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
    deep += "/" + part;
  }
  ASSERT_GE(dir, 0);
  const int file = openat(dir, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(dir);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "x", 1), 1);
  struct stat deepFile {};
  ASSERT_EQ(fstat(file, &deepFile), 0);
  close(file);
  {
    std::ifstream program("/bin/true", std::ios::binary);
    std::ofstream(drive_ + "/gone", std::ios::binary) << program.rdbuf();
    chmod((drive_ + "/gone").c_str(), 0755);
  }
  struct stat gone {};
  ASSERT_EQ(stat((drive_ + "/gone").c_str(), &gone), 0);
  // The test's own child runs a program with no name here too: only the case's two files are
  // refused and counted, told by their inodes.
  const std::vector<std::string> ours = {"inode " + std::to_string(deepFile.st_ino),
                                         "inode " + std::to_string(gone.st_ino)};
  const auto oursNamed = [ours](const std::string& text) {
    if (text.find("[no name] device ") == std::string::npos) return false;
    return std::any_of(ours.begin(), ours.end(), [&text](const std::string& inode) {
      const std::size_t at = text.find(inode);
      return at != std::string::npos &&
             (at + inode.size() == text.size() || !std::isdigit(static_cast<unsigned char>(text[at + inode.size()])));
    });
  };
  client_.answer = [oursNamed](const ApReceived& received) {
    const bool deny = oursNamed(AttributeText(received, AP_ATTR_PATH) + AttributeText(received, AP_ATTR_IMAGE_PATH));
    return ApPortReply{0, deny ? AP_VERDICT_DENY : AP_VERDICT_ALLOW, 0, 0};
  };
  WatchFiles();
  EXPECT_EQ(Child("open", deep + "/deep.txt"), std::to_string(EPERM));
  EXPECT_EQ(Child("exec-gone", drive_ + "/gone"), std::to_string(EPERM));
  const std::vector<std::string> unnamed = Reports(AP_OP_FILE_OPEN_READ, "[no name] device ");
  EXPECT_EQ(std::count_if(unnamed.begin(), unnamed.end(), oursNamed), 2);
}

// A file system a user mounts itself in a user namespace of its own is marked once it
// appears: an open of a file there is judged (named by device and inode) and refused.
TEST_F(LiveTest, AUsersOwnMountInItsOwnNamespaceIsWatched) {
  client_.answer = [](const ApReceived& received) {
    // The tmpfs's files only (a device of major 0): the child's own program is unnamed here
    // too when its start is judged, and must run.
    const bool onTheTmpfs = AttributeText(received, AP_ATTR_PATH).find("[no name] device 0-") != std::string::npos;
    return ApPortReply{0, onTheTmpfs ? AP_VERDICT_DENY : AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE};
  };
  WatchFiles();
  const std::string refused = Child("own-mount", "own.txt");
  if (refused == "namespace") GTEST_SKIP() << "a user may not make a user namespace here";
  EXPECT_EQ(refused, std::to_string(EPERM));
  // Marked before the opener's next open of a watched file goes on, not at the next look
  // over the processes: the file written before it is refused at its very first open.
  const std::string watched = Write("beside.txt", "x");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);  // reached by the child's user
  for (int round = 0; round < 5; ++round) EXPECT_EQ(Child("own-mount", "own.txt", watched), std::to_string(EPERM));
}

// A file opened through a mount of another namespace is named as this namespace names it.
TEST_F(LiveTest, AFileReachedFromAnotherNamespaceIsNamedAsHere) {
  const std::string path = Write("bad-bound.txt", "x");
  WatchFiles();
  EXPECT_EQ(Child("open-bound", path), std::to_string(EPERM));
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "bad-bound.txt").size(), 1u);
}

// A program started from memory opens nothing that is watched: its process is judged when
// the process events tell of its start, and stopped when refused.
// A process's state letter ('T' stopped), '?' when it cannot be read.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// The process runs no further while it is judged (stopped), and goes on only when allowed.
TEST_F(LiveTest, AProgramStartedFromMemoryIsJudgedAndStopped) {
  for (const bool refused : {false, true}) {
    pid_t child = 0;
    std::atomic<char> stateWhileJudged{'?'};
    client_.answer = [refused, &child, &stateWhileJudged](const ApReceived& received) {
      // The program in memory only (a device of major 0): the child's own program, on a file
      // system the test does not watch, has no name here either when its start is judged.
      const bool unnamed = AttributeText(received, AP_ATTR_PATH).find("[no name] device 0-") != std::string::npos;
      // A stop signal takes effect as the process next wakes: looked for within the bound.
      if (unnamed) {
        static_cast<void>(hwtest::WaitUntil([&] { return StateOf(child) == 'T'; }));
        stateWhileJudged = StateOf(child);
      }
      return ApPortReply{0, unnamed && refused ? AP_VERDICT_DENY : AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE};
    };
    WatchFiles();
    char* argv[] = {const_cast<char*>(HW_LIVE_CHILD), const_cast<char*>("exec-memory"), const_cast<char*>("/bin/sleep"),
                    nullptr};
    ASSERT_EQ(posix_spawn(&child, HW_LIVE_CHILD, nullptr, nullptr, argv, environ), 0);
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    ASSERT_TRUE(hwtest::WaitUntil([&] {
      char target[256] = {};
      return readlink(exe.c_str(), target, sizeof target - 1) > 0 && std::strstr(target, "memfd:") != nullptr;
    }));
    ::testing::internal::CaptureStderr();
    source_->JudgeStart(static_cast<std::uint64_t>(child));
    int status = 0;
    ASSERT_TRUE(hwtest::WaitUntil([&] { return !Reports(AP_OP_FILE_OPEN_READ, "[no name] device 0-").empty(); }));
    ASSERT_TRUE(hwtest::WaitUntil([&] { return stateWhileJudged.load() != '?'; }));
    EXPECT_EQ(stateWhileJudged.load(), 'T') << "the program ran on while it was judged";
    if (!refused) {
      EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "an allowed program runs on";
      EXPECT_TRUE(hwtest::WaitUntil([&] { return StateOf(child) != 'T'; })) << "an allowed program is continued";
      kill(child, SIGKILL);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(log.find("runs a program that has no name here") != std::string::npos, refused) << log;
    client_.Clear();
  }
}

TEST_F(LiveTest, AnAllowedScriptRunsAndItsStartIsReported) {
  const std::string script = Write("ok.sh", "#!/bin/sh\necho ran\n", 0755);
  WatchFiles();
  EXPECT_EQ(Child("exec", script), "ran");
  // The interpreter's own open of the script may come before the exec's clean verdict is
  // kept (the start is judged beside it): asked about once or twice, never left out.
  const std::size_t opens = Reports(AP_OP_FILE_OPEN_READ, "ok.sh").size();
  EXPECT_TRUE(opens == 1u || opens == 2u) << opens;
  const std::vector<std::string> starts = Reports(AP_OP_PROCESS_START, "ok.sh");
  ASSERT_EQ(starts.size(), 1u);  // the interpreter's opens of the same exec start nothing
  EXPECT_EQ(starts[0], "C:\\ok.sh");
}

TEST_F(LiveTest, ACleanFileReopensSilentlyUntilWritten) {
  const std::string path = Write("clean.txt", "clean");
  WatchFiles();
  EXPECT_EQ(Child("open", path), "0");
  EXPECT_EQ(Child("open", path), "0");
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "clean.txt").size(), 1u);
  EXPECT_GT(testing::FanotifyMarkCount(), 1);  // the folder's marks and the file's ignore mark

  // Written by another process: its close is reported; answered without caching, the
  // next open is asked about again, since the write dropped the ignore mark.
  noCache_ = true;
  const std::string shell = "/bin/sh";
  pid_t writer = 0;
  // The writer lives on a moment: a report after the fact names a process still there.
  const std::string command = "echo more >> '" + path + "'; sleep 0.5";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&writer, shell.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WaitForReport(AP_OP_FILE_CLOSE_MODIFIED, "clean.txt"));
  EXPECT_EQ(Child("open", path), "0");
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "clean.txt").size(), 2u);
}

TEST_F(LiveTest, AnEvictedFileKeepsItsMarkUntilAFlush) {
  // Nine files whose names share a bucket of the cache: the ninth evicts the first.
  ApInstance* instance = driver_->InstanceOfLetter('C');
  ASSERT_NE(instance, nullptr);
  std::vector<std::string> paths;
  std::string first;
  std::uint32_t bucket = 0;
  for (int i = 0; paths.size() < 9 && i < 1000000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::uint32_t b = ApNameKey(instance->volume.device + "\\" + name, instance->Id()) & (kCacheBuckets - 1);
    if (paths.empty()) {
      bucket = b;
      first = "\\" + name;
    }
    if (b == bucket) paths.push_back(Write(name, "clean"));
  }
  ASSERT_EQ(paths.size(), 9u);
  WatchFiles();
  for (const std::string& path : paths) EXPECT_EQ(Child("open", path), "0");
  ASSERT_EQ(Reports(AP_OP_FILE_OPEN_READ, ".txt").size(), 9u);
  // The first is out of the cache, the last in (other entries may come and go meanwhile:
  // programs the source judges from their processes).
  const auto kept = [&](const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    const ApFileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                  static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                                  static_cast<std::uint64_t>(info.st_size)};
    return driver_->Cache().Contains(instance->volume.device + "\\" + path.substr(path.rfind('/') + 1), instance->Id(),
                                     identity);
  };
  EXPECT_FALSE(kept(paths[0]));
  EXPECT_TRUE(kept(paths[8]));
  // Out of the cache for room, still clean: the kernel keeps answering its opens.
  EXPECT_EQ(Child("open", paths[0]), "0");
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, first).size(), 1u);
  const ApPortCommand flush{AP_CMD_FLUSH_CACHE, 0, 0, 0, {}};
  ASSERT_EQ(driver_->PortMessage({.input = &flush, .inputLength = kApCommandArgumentSize}).status, STATUS_SUCCESS);
  EXPECT_EQ(Child("open", paths[0]), "0");
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, first).size(), 2u);
}

TEST_F(LiveTest, MonitoringOffLeavesNoMark) {
  const std::string path = Write("clean.txt", "clean");
  const std::string bad = Write("bad.txt", "x");
  WatchFiles();
  EXPECT_EQ(Child("open", path), "0");
  EXPECT_GT(testing::FanotifyMarkCount(), 0);
  Monitor(AP_MONITOR_FILE, false);
  EXPECT_EQ(testing::FanotifyMarkCount(), 0);
  client_.Clear();
  EXPECT_EQ(Child("open", bad), "0");
  EXPECT_TRUE(client_.Sent().empty());
  Monitor(AP_MONITOR_FILE, true);
  EXPECT_EQ(Child("open", bad), std::to_string(EPERM));
}

// A reader whose poll fails for good takes the marks with it: the source says so, nothing
// is watched (an opener would wait for a verdict nobody reads), and turning file
// monitoring on again sets no mark until the source starts again.
TEST_F(LiveTest, APollThatFailsForGoodTakesTheMarksAndSaysSo) {
  noCache_ = true;  // every open asks again
  const std::string path = Write("clean.txt", "clean");
  WatchFiles();
  EXPECT_EQ(Child("open", path), "0");
  ASSERT_GT(testing::FanotifyMarkCount(), 0);
  EXPECT_FALSE(source_->MarksLost());
  // The readers' pollers (this process's only epoll descriptors) become descriptors that
  // are none: a reader's next poll fails.
  const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(none, 0);
  int replaced = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == "anon_inode:[eventpoll]" &&
        dup3(none, fd, O_CLOEXEC) == fd)
      ++replaced;
  }
  close(none);
  ASSERT_EQ(replaced, kLiveReaders);
  // The next event wakes a reader, which polls again once it has answered.
  EXPECT_EQ(Child("open", path), "0");
  EXPECT_TRUE(hwtest::WaitUntil([&] { return source_->MarksLost(); }));
  EXPECT_EQ(testing::FanotifyMarkCount(), 0);
  Monitor(AP_MONITOR_FILE, false);
  Monitor(AP_MONITOR_FILE, true);
  EXPECT_EQ(testing::FanotifyMarkCount(), 0);
  EXPECT_EQ(Child("open", path), "0");
}

}  // namespace
}  // namespace qdapifsm::testing

namespace qdapifsm::testing {
namespace {

// The live child as an ordinary user writing a file, steered line by line.
class Attacker {
 public:
  Attacker(const char* how, const std::string& path, const std::string& text) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(HW_LIVE_CHILD), const_cast<char*>("attack"),     const_cast<char*>(how),
                    const_cast<char*>(path.c_str()),  const_cast<char*>(text.c_str()), nullptr};
    if (posix_spawn(&pid_, HW_LIVE_CHILD, &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Attacker() { Finish(); }
  // Its next line, waited for at most 20 s.
  std::string Line() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 20000) <= 0 || read(output_, &c, 1) != 1) return line.empty() ? "nothing" : line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  void Next() { (void)!write(input_, "\n", 1); }
  // Lets it end (a mapping goes with it) and waits for it.
  void Finish() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (output_ >= 0) close(output_);
    input_ = output_ = -1;
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
};

struct WriteCase {
  const char* how;
  bool rootOwned;          // else the file is the ordinary user's own
  bool openedFirst;        // the writer holds the file before its first verdict
  bool givenAway = false;  // root's file, handed to the user once known clean (and marked)
};

class LiveWriteTest : public LiveTest, public ::testing::WithParamInterface<WriteCase> {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Judged by content, as a scan would: the test reads the file itself (its own opens
    // are the filter host's, never asked about).
    client_.answer = [this](const ApReceived& received) {
      std::string relative = AttributeText(received, AP_ATTR_PATH);
      relative = relative.substr(std::min(relative.size(), relative.find('\\')));
      for (char& c : relative) c = c == '\\' ? '/' : c;
      std::ifstream file(drive_ + relative, std::ios::binary);
      std::ostringstream content;
      content << file.rdbuf();
      const bool bad = content.str().find("INFECTED") != std::string::npos;
      return ApPortReply{0, bad ? AP_VERDICT_DENY : AP_VERDICT_ALLOW, 0, 0};
    };
    // An ordinary user's folder, which the user can reach.
    chmod(root_.c_str(), 0711);
    ASSERT_EQ(mkdir((drive_ + "/home").c_str(), 0755), 0);
    ASSERT_EQ(chown((drive_ + "/home").c_str(), 65534, 65534), 0);
  }
};

TEST_P(LiveWriteTest, TheNextOpenIsJudgedAgainAndRefused) {
  const WriteCase& write = GetParam();
  const std::string path = Write("home/letter.txt", "a clean letter, long enough to be written over");
  if (!write.rootOwned) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  WatchFiles();
  std::unique_ptr<Attacker> attacker;
  const auto attack = [&] { attacker = std::make_unique<Attacker>(write.how, path, "INFECTED"); };
  if (write.openedFirst) attack();
  std::string step = write.openedFirst ? attacker->Line() : "";
  EXPECT_EQ(Child("open", path), "0");
  EXPECT_EQ(Child("open", path), "0");
  // Held open for writing, still clean: read, but judged at each open; else known clean.
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "letter.txt").size(), write.openedFirst ? 3u : 1u);
  if (write.givenAway) {
    // The change of owner must take the kernel's ignore mark with it: a write through a
    // mapping would not.
    const int marks = testing::FanotifyMarkCount();
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(hwtest::WaitUntil([marks] { return testing::FanotifyMarkCount() < marks; }));
    ASSERT_LT(testing::FanotifyMarkCount(), marks);
  }
  if (!write.openedFirst) {
    attack();
    step = attacker->Line();
  }
  if (step == "opened") {
    EXPECT_EQ(Child("open", path), "0");
    attacker->Next();
    step = attacker->Line();
  }
  ASSERT_EQ(step, "written");
  EXPECT_EQ(Child("open", path), std::to_string(EPERM));
  attacker->Finish();
  EXPECT_EQ(Child("open", path), std::to_string(EPERM));
}

// A user's lease on a file makes the service's own open of it wait until the lease is
// broken (the kernel's lease-break time, 45 s by default). The service never waits: the
// open is refused at once, and told.
TEST_F(LiveTest, ALeasedFileIsRefusedAtOnceNeverWaitedFor) {
  chmod(root_.c_str(), 0711);  // the user reaches its file
  const std::string path = Write("leased.txt", "x");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  WatchFiles();
  ::testing::internal::CaptureStderr();
  auto holder = std::make_unique<Attacker>("lease", path, "");
  ASSERT_EQ(holder->Line(), "leased");
  EXPECT_EQ(Child("open", path), std::to_string(EPERM));
  const std::string good = Write("beside.txt", "x");
  EXPECT_EQ(Child("open", good), "0") << "other opens go on meanwhile";
  holder->Next();
  holder.reset();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Told where the kernel hands over the event with its error (Linux 6.13 on).
  const int probe = fanotify_init(FAN_CLASS_CONTENT | 0x00002000 /* FAN_REPORT_FD_ERROR */, O_RDONLY);
  if (probe >= 0) {
    close(probe);
    EXPECT_NE(log.find("was refused: its file could not be opened for judging without waiting"), std::string::npos)
        << log;
  }
}

// Whose an operation is, read as its event comes: an open's from the opener, which waits
// for its verdict; a write's from the writer's open, since the writer may have ended before
// the write is judged and the file's owner (root here) is another.
TEST_F(LiveTest, EachOperationCarriesTheUserOfItsProcessAsItCame) {
  chmod(root_.c_str(), 0711);  // the user reaches the file
  const std::string path = Write("shared.txt", "a clean letter", 0666);
  noCache_ = true;  // each open is asked about
  WatchFiles();
  auto writer = std::make_unique<Attacker>("truncate", path, "written by nobody");
  ASSERT_EQ(writer->Line(), "written");
  writer.reset();
  ASSERT_TRUE(WaitForReport(AP_OP_FILE_CLOSE_MODIFIED, "shared.txt"));
  EXPECT_EQ(Child("open", path), "0");
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> told;
  for (const ApReceived& received : client_.Sent()) {
    if (AttributeText(received, AP_ATTR_PATH).find("shared.txt") != std::string::npos)
      told.emplace_back(received.Header().Operation, AttributeUser(received));
  }
  const std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> expected = {
      {AP_OP_FILE_OPEN_READ, 65534u}, {AP_OP_FILE_CLOSE_MODIFIED, 65534u}, {AP_OP_FILE_OPEN_READ, 0u}};
  EXPECT_EQ(told, expected);
}

INSTANTIATE_TEST_SUITE_P(Writes, LiveWriteTest,
                         ::testing::Values(WriteCase{"mapped", false, false}, WriteCase{"mapped", false, true},
                                           WriteCase{"held", false, true}, WriteCase{"truncate", false, false},
                                           WriteCase{"rename", false, false}, WriteCase{"rename", true, false},
                                           WriteCase{"mapped", true, false, true}),
                         [](const ::testing::TestParamInfo<WriteCase>& c) {
                           return std::string(c.param.how) + (c.param.rootOwned ? "OverRoots" : "") +
                                  (c.param.givenAway ? "GivenAway" : "") + (c.param.openedFirst ? "Before" : "After");
                         });

// A client too slow for the driver's wait, on a clock the client itself moves.
class LiveTimeoutTest : public LiveTest {
 protected:
  ApClock& Clock() override { return clock_; }
  ManualClock clock_;
};

// Past the deadline an open is refused whatever the verdict, and so is a program start:
// nothing is read or run unjudged. Each is told with its user and file. A clean verdict that
// came late is kept for the file's next open (a file whose scan outlasts the deadline is
// refused once, not at every open); a refusal is asked again. Each verdict on a driver and
// clock of its own: a reader caught deciding when the clock jumps looks held.
class LateVerdictTest : public LiveTimeoutTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LateVerdictTest, ALateVerdictRefusesTheOperationAndOnlyACleanOneIsKept) {
  const std::uint32_t verdict = GetParam();
  const std::string name = "slow" + std::to_string(verdict);
  const std::string path = Write(name + ".txt", "x");
  const std::string script = Write(name + ".sh", "#!/bin/sh\necho ran\n", 0755);
  client_.answer = [this, verdict, name](const ApReceived& received) {
    // Only the case's own files are answered late: the child that opens them is a program
    // start judged in time, which a late verdict would have killed.
    const std::string named =
        AttributeText(received, received.Header().Category == AP_CATEGORY_PROCESS ? AP_ATTR_IMAGE_PATH : AP_ATTR_PATH);
    if (named.find(name) == std::string::npos) return ApPortReply{0, AP_VERDICT_ALLOW, 0, 0};
    clock_.Advance(kApTimeoutMs + 1);
    return ApPortReply{0, verdict, 0, 0};
  };
  WatchFiles();
  ::testing::internal::CaptureStderr();
  const bool clean = verdict == AP_VERDICT_ALLOW;
  EXPECT_EQ(Child("open", path), std::to_string(EPERM));
  EXPECT_EQ(Child("open", path), clean ? std::string("0") : std::to_string(EPERM));
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, name + ".txt").size(), clean ? 1u : 2u);
  EXPECT_EQ(Child("exec", script), std::to_string(EPERM));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(name + ".txt of user 0: an open was refused: it was not judged within 8000 ms (1 of the user's "
                            "so far)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(name + ".sh of user 0: a program start was refused: it was not judged within 8000 ms"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Verdicts, LateVerdictTest,
                         ::testing::Values(std::uint32_t{AP_VERDICT_ALLOW}, std::uint32_t{AP_VERDICT_DENY}));

// Verdicts on the files named "held..." held back until released, or until the wait has
// passed (bounded, so that a case failing before it releases still lets its readers go).
// Shared with the readers, which may still be waking from it when the case ends.
class HeldVerdicts {
 public:
  explicit HeldVerdicts(std::chrono::milliseconds wait) : wait_(wait) {}
  ApPortReply Answer(const ApReceived& received) {
    if (AttributeText(received, AP_ATTR_PATH).find("held") != std::string::npos) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, wait_, [&] { return release_; });
    }
    return ApPortReply{0, AP_VERDICT_ALLOW, 0, 0};
  }
  void Release() {
    {
      const std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

// Two users' opens held by slow verdicts take every reader between them (one its share,
// the other the last): once a reader's step has passed, root's open and program start are
// judged by stand-ins meanwhile, while the user past its share still waits for a reader of
// its own.
TEST_F(LiveTimeoutTest, TwoUsersHeldOpensYieldTheirReaders) {
  chmod(root_.c_str(), 0711);  // the other users reach their files
  std::vector<std::string> held;
  for (int i = 0; i <= kLiveReaders; ++i) held.push_back(Write("held" + std::to_string(i) + ".txt", "x"));
  const std::string other = Write("other.txt", "x");
  const std::string script = Write("other.sh", "#!/bin/sh\necho ran\n", 0755);
  // Longer than a child's wait: an open stuck behind these times out, not let go by them.
  const auto gate = std::make_shared<HeldVerdicts>(2 * hwtest::kWaitLimit);
  client_.answer = [gate](const ApReceived& received) { return gate->Answer(received); };
  // Released however the case ends, so that no reader is left waiting.
  struct Releases {
    std::shared_ptr<HeldVerdicts> gate;
    ~Releases() { gate->Release(); }
  };
  WatchFiles();
  std::vector<std::future<std::string>> opens;
  const std::size_t share = kLiveReaders - 1;
  const auto heldReports = [&](std::size_t count) {
    return hwtest::WaitUntil([&] { return Reports(AP_OP_FILE_OPEN_READ, "held").size() >= count; });
  };
  {
    const Releases releases{gate};
    for (std::size_t i = 0; i < share; ++i)
      opens.push_back(std::async(std::launch::async, [&, i] { return Child("open-nobody", held[i]); }));
    ASSERT_TRUE(heldReports(share)) << "nobody's opens hold its share of the readers";
    opens.push_back(std::async(std::launch::async, [&] { return Child("open-other", held[share]); }));
    ASSERT_TRUE(heldReports(share + 1)) << "the other user's open holds the last reader";
    // Past its share: it waits for a reader of nobody's own, stand-ins or not.
    opens.push_back(std::async(std::launch::async, [&] { return Child("open-nobody", held[share + 1]); }));
    clock_.Advance(kReaderStepMs);
    EXPECT_EQ(Child("open", other), "0") << "judged while the others' opens are held";
    EXPECT_EQ(Child("exec", script), "ran") << "root's program start too";
    EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "other.txt").size(), 1u);
    EXPECT_EQ(Reports(AP_OP_PROCESS_START, "other.sh").size(), 1u);
    EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "held").size(), share + 1) << "nobody's open past its share still waits";
  }
  for (auto& open : opens) EXPECT_EQ(open.get(), "0");
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "held").size(), share + 2);
}

// One user's opens held by slow verdicts take every reader but one: another user's open is
// judged meanwhile, and the held user's open past its share waits for one of its own
// readers. What is not judged by its deadline is refused, the waiting one too, and told
// with its user and file (once a second for each user).
TEST_F(LiveTimeoutTest, OneUsersHeldOpensHoldUpNoOtherUsers) {
  chmod(root_.c_str(), 0711);  // the user nobody reaches its file
  std::vector<std::string> held;
  for (int i = 0; i < kLiveReaders; ++i) held.push_back(Write("held" + std::to_string(i) + ".txt", "x"));
  const std::string other = Write("other.txt", "x");
  const auto gate = std::make_shared<HeldVerdicts>(hwtest::kWaitLimit);
  client_.answer = [gate](const ApReceived& received) { return gate->Answer(received); };
  const auto releaseAll = [gate] { gate->Release(); };
  WatchFiles();
  std::vector<std::future<std::string>> opens;
  for (const std::string& file : held)
    opens.push_back(std::async(std::launch::async, [&, file] { return Child("open", file); }));
  const std::size_t share = kLiveReaders - 1;
  ASSERT_TRUE(hwtest::WaitUntil([&] { return Reports(AP_OP_FILE_OPEN_READ, "held").size() >= share; }))
      << "root's opens hold their share of the readers";
  EXPECT_EQ(Child("open-nobody", other), "0") << "judged while root's are held";
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "other.txt").size(), 1u);
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "held").size(), share) << "root's last open waits for a reader of its share";
  ::testing::internal::CaptureStderr();
  clock_.Advance(kApTimeoutMs + 1);
  for (auto& open : opens) EXPECT_EQ(open.get(), std::to_string(EPERM));
  releaseAll();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string told = " of user 0: an open was refused: it was not judged within 8000 ms (1 of the user's so far)";
  const std::size_t at = log.find(told);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.rfind(drive_ + "/held", at), std::string::npos) << log;
  EXPECT_EQ(log.find(" of user 0: ", at + 1), std::string::npos) << "one line a second for the user: " << log;
  EXPECT_EQ(log.find(" of user 65534"), std::string::npos) << log;
  EXPECT_EQ(Reports(AP_OP_FILE_OPEN_READ, "held").size(), share) << "the waiting one was refused unjudged";
  EXPECT_EQ(Child("open", held.back()), "0") << "judged at its next open";
}

}  // namespace
}  // namespace qdapifsm::testing
