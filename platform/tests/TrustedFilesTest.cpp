// What root may run or load, and acting for a caller: the trust walk over a small tree of
// folders and files, program starts that refuse what others could have changed, and a
// thread that reads and changes files with another user's rights while the rest of the
// process keeps its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/caller_access.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/run_program.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/testkit/WaitUntil.h"
#include "platform/trusted_files.h"

namespace {

namespace fs = std::filesystem;

// Ids that are neither root's nor expected to own anything on the machine. Giving files to them
// takes root.
constexpr uid_t kOtherUid = 4242;
constexpr gid_t kOtherGid = 4243;

// The mode is set after writing because the umask would otherwise strip bits such as group write,
// which the tests rely on. A failed assertion here returns from this helper only; the calling test
// goes on.
void Write(const fs::path& file, const std::string& text, mode_t mode) {
  std::ofstream(file) << text;
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

class TrustedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/hw-trust-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    base_ = folder;
    ::chmod(folder, 0755);
  }
  void TearDown() override { fs::remove_all(base_); }
  // Parents in a nested name are created as needed, but only the last folder gets the exact mode;
  // the chmod keeps the umask out of it.
  fs::path Folder(const std::string& name, mode_t mode) {
    const fs::path folder = base_ / name;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    return folder;
  }

  fs::path base_;
};

TEST_F(TrustedFilesTest, OnlyWhatNobodyElseCanChangeIsTrusted) {
  Write(Folder("ok", 0755) / "tool", "#!/bin/sh\n", 0755);
  Write(base_ / "ok" / "open", "#!/bin/sh\n", 0775);
  Write(Folder("shared", 0775) / "tool", "#!/bin/sh\n", 0755);
  Write(Folder("sticky", 01777) / "tool", "#!/bin/sh\n", 0755);
  // Both links lead to files that would pass by themselves, so a refusal can only come from the
  // link, whether it is the last name in the path or a folder on the way.
  fs::create_symlink(base_ / "ok" / "tool", base_ / "ok" / "link");
  fs::create_directory_symlink(base_ / "ok", base_ / "via");
  ASSERT_EQ(::mkfifo((base_ / "ok" / "fifo").c_str(), 0644), 0);
  // Only root can give files away, so the cases with a foreign owner are skipped for other users
  // instead of failing.
  const bool root = ::geteuid() == 0;
  if (root) {
    Write(Folder("theirs", 0755) / "tool", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chown((base_ / "theirs" / "tool").c_str(), kOtherUid, kOtherGid), 0);
    // A sticky folder protects an entry only as far as the entry's own owner can be trusted.
    Write(Folder("sticky/planted", 0755) / "tool", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chown((base_ / "sticky" / "planted").c_str(), kOtherUid, kOtherGid), 0);
  }
  const std::string b = base_.string();
  // The reason names the first part of the path that fails, not the path asked for: /shared/tool
  // is refused because of /shared, though the tool itself has mode 0755. Repeated slashes are
  // accepted, but a .. is refused even where it leads back to a good file.
  const struct {
    std::string path;
    bool trusted;
    DWORD error;
    std::string why;
    bool needsRoot;
  } cases[] = {
      {b + "/ok/tool", true, ERROR_SUCCESS, "", false},
      {b + "//ok///tool", true, ERROR_SUCCESS, "", false},
      {b + "/sticky/tool", true, ERROR_SUCCESS, "", false},
      {b + "/ok/open", false, ERROR_ACCESS_DENIED, b + "/ok/open is writable by group or others", false},
      {b + "/shared/tool", false, ERROR_ACCESS_DENIED, b + "/shared is writable by group or others", false},
      {b + "/ok/link", false, ERROR_STOPPED_ON_SYMLINK, b + "/ok/link is a link", false},
      {b + "/via/tool", false, ERROR_STOPPED_ON_SYMLINK, b + "/via is a link", false},
      {b + "/ok/fifo", false, ERROR_ACCESS_DENIED, b + "/ok/fifo is not a regular file", false},
      {b + "/ok", false, ERROR_ACCESS_DENIED, b + "/ok is not a regular file", false},
      {b + "/ok/missing", false, ERROR_FILE_NOT_FOUND, b + "/ok/missing does not exist", false},
      {b + "/ok/../ok/tool", false, ERROR_BAD_PATHNAME, "names \".\" or \"..\"", false},
      {"ok/tool", false, ERROR_BAD_PATHNAME, "not an absolute path", false},
      {b + "/theirs/tool", false, ERROR_ACCESS_DENIED, b + "/theirs/tool belongs to uid 4242", true},
      {b + "/sticky/planted/tool", false, ERROR_ACCESS_DENIED, b + "/sticky/planted belongs to uid 4242", true},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue;
    std::string why;
    // Cleared for each case so that an error left by the previous one can't pass for this one's,
    // and so that the trusted cases show ERROR_SUCCESS.
    platform::SetLastError(0);
    EXPECT_EQ(platform::CheckTrustedHostFile(c.path, &why) != FALSE, c.trusted) << c.path;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    if (!c.trusted) {
      EXPECT_EQ(why, c.why) << c.path;
    }
  }
}

TEST_F(TrustedFilesTest, ProgramsOthersCouldChangeAreNeverStarted) {
  const fs::path script = Folder("tools", 0755) / "job";
  // Mode 0775 lets the group write, which alone is enough for a refusal. The script exits with 7
  // so that a real run can be told from the initial 0.
  Write(script, "#!/bin/sh\nexit 7\n", 0775);
  platform::StartDebugOutputCapture();
  DWORD exitCode = 0;
  EXPECT_FALSE(platform::RunProgramAndWait({script.string()}, &exitCode));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  // The path appears twice: first as the program asked for, then as the part of the path that
  // failed the check, here the script itself.
  EXPECT_EQ(lines, std::vector<std::string>{"Refused to run " + script.string() + ": " + script.string() +
                                            " is writable by group or others"});
  // Nothing but the mode changes between the two runs, so the group write bit is shown to be the
  // cause of the refusal.
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  EXPECT_TRUE(platform::RunProgramAndWait({script.string()}, &exitCode));
  EXPECT_EQ(exitCode, 7u);
}

// Acting for another user needs root: the tests below run in CI, which runs as root.
class CallerAccessTest : public MachineFixture {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the base fixture is not set up and the test body
    // does not run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the thread takes another user's rights";
    MachineFixture::SetUp();
    fs::create_directories(HostPath("C:\\Data\\mine"));
    // The machine's folders are private to the test: the caller must reach C:\Data.
    for (fs::path folder = HostPath("C:\\Data"); folder != "/tmp" && folder.has_parent_path();
         folder = folder.parent_path()) {
      ::chmod(folder.c_str(), 0755);
    }
    // The secret is shut off by its folder, which gets mode 0700 below: without search permission
    // there, the file's own mode doesn't matter.
    fs::create_directories(HostPath("C:\\Data\\root"));
    WriteHostFile("C:\\Data\\root\\secret", "root's");
    WriteHostFile("C:\\Data\\mine\\note", "theirs");
    ::chmod(HostPath("C:\\Data\\root").c_str(), 0700);
    ::chown(HostPath("C:\\Data\\mine").c_str(), kOtherUid, kOtherGid);
  }
  // Really opens the file, since open is judged by the calling thread's current rights, while
  // access would go by the real user id.
  static bool CanRead(const std::string& host) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // User id, primary group and the list of further groups, in that order.
  const platform::CallerIdentity other_{kOtherUid, kOtherGid, {kOtherGid}};
};

TEST_F(CallerAccessTest, TheThreadReadsAsTheCallerWhileTheRestOfTheProcessKeepsItsRights) {
  const std::string secret = HostPath("C:\\Data\\root\\secret");
  // A thread made before the switch keeps the process's rights throughout.
  std::promise<void> switched;
  // The future is moved into the lambda, which must be mutable to own and wait on it. If an
  // assertion ends the test early, the destructor of otherThread blocks until this thread
  // finishes, so an unbounded wait would hang the whole run.
  std::future<bool> otherThread = std::async(std::launch::async, [&, go = switched.get_future()]() mutable {
    // Bounded: a case that fails before the switch must not leave this thread waiting.
    if (go.wait_for(hwtest::kWaitLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the switch to the caller's rights";
      return false;
    }
    return CanRead(secret);
  });
  {
    // The rights last as long as this object: the block's end gives the thread its old rights
    // back, which the read after the block confirms.
    platform::CallerFileAccess access(other_);
    ASSERT_TRUE(access.Active());
    EXPECT_FALSE(CanRead(secret));
    EXPECT_TRUE(CanRead(HostPath("C:\\Data\\mine\\note")));
    // Signalled only once the caller's rights are in force, and the result is collected inside the
    // block, so the other thread's read falls within the switch.
    switched.set_value();
    EXPECT_TRUE(otherThread.get());
  }
  EXPECT_TRUE(CanRead(secret));
  // A group the caller is in opens what its group may read, and only with it.
  ::chmod(HostPath("C:\\Data\\root").c_str(), 0750);
  ::chown(HostPath("C:\\Data\\root").c_str(), 0, kOtherGid);
  ::chmod(secret.c_str(), 0640);
  ::chown(secret.c_str(), 0, kOtherGid);
  {
    // The primary group is 100, which owns nothing here, so the read can succeed only through the
    // group list. The next block drops the list and the same read fails.
    platform::CallerFileAccess access({kOtherUid, 100, {kOtherGid}});
    EXPECT_TRUE(CanRead(secret));
  }
  {
    platform::CallerFileAccess access({kOtherUid, 100, {}});
    EXPECT_FALSE(CanRead(secret));
  }
}

TEST_F(CallerAccessTest, FixesForACallerReachOnlyWhatItCouldRemove) {
  WriteHostFile("C:\\Data\\root\\mine-too", "x");
  ::chmod(HostPath("C:\\Data\\root").c_str(), 0755);
  const fs::path sticky = HostPath("C:\\Data\\tmp");
  fs::create_directories(sticky);
  ::chmod(sticky.c_str(), 01777);
  WriteHostFile("C:\\Data\\tmp\\root-file", "x");
  WriteHostFile("C:\\Data\\tmp\\their-file", "x");
  ::chown((sticky / "their-file").c_str(), kOtherUid, kOtherGid);
  // Removing an entry depends on the folder, not on the file. The note still belongs to root, yet
  // the caller may remove it because it owns the folder. In the sticky folder everybody may write,
  // but an entry can be removed only by its owner, the folder's owner or root.
  const struct {
    const char* folder;
    const char* name;
    bool mayRemove;
  } cases[] = {
      {"C:\\Data\\mine", "note", true},       // the caller's folder
      {"C:\\Data\\root", "mine-too", false},  // root's folder, readable to all
      {"C:\\Data\\tmp", "their-file", true},  // a sticky folder: its own entry
      {"C:\\Data\\tmp", "root-file", false},  // ... but not another's
  };
  for (const auto& c : cases) {
    // Opened before acting for the caller, so the process's own rights apply to the open, and the
    // answers below concern only the entry in the folder.
    HANDLE folder = platform::OpenFolderNoFollow(c.folder, platform::NameMatch::Exact);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << c.folder;
    EXPECT_TRUE(platform::CallerMayRemove(folder, c.name)) << "for itself, the process may do anything";
    {
      platform::ActingForCaller acting(other_);
      EXPECT_EQ(platform::CallerMayRemove(folder, c.name) != FALSE, c.mayRemove) << c.folder << "\\" << c.name;
      // Creating and removing differ in the sticky folder: the caller may add entries there but
      // not remove root-file. Only root's folder refuses new entries.
      EXPECT_EQ(platform::CallerMayCreateIn(folder) != FALSE, std::string(c.folder) != "C:\\Data\\root");
    }
    platform::CloseHandle(folder);
  }
  // Each pass ended its own acting scope, so no caller may be left set for the thread.
  EXPECT_EQ(platform::ActingCaller(), nullptr);
}

}  // namespace
