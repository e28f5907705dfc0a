#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class AtomicFileTest : public MachineFixture {
 protected:
  mode_t Mode(std::string_view path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(HostPath(path).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // The folder holds nothing but the named entries: no temporary file stays behind.
  std::size_t Entries(std::string_view folder) const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(HostPath(folder))) ++count;
    return count;
  }
};

// Synced to disk or not, a replacement is the same file afterwards.
TEST_F(AtomicFileTest, ReplacingKeepsThePermissionBitsAndLeavesNoTemporaryFile) {
  for (const platform::Durability durability : {platform::Durability::kSynced, platform::Durability::kReplaced}) {
    const bool synced = durability == platform::Durability::kSynced;
    WriteHostFile("C:\\Cfg\\a.xml", "old");
    ASSERT_EQ(::chmod(HostPath("C:\\Cfg\\a.xml").c_str(), 0640), 0);
    ASSERT_TRUE(platform::ReplaceFileContents("c:\\cfg\\A.XML", "new", durability)) << synced;
    EXPECT_EQ(ReadHostFile("C:\\Cfg\\a.xml"), "new") << synced;
    EXPECT_EQ(Mode("C:\\Cfg\\a.xml"), 0640u) << synced;
    EXPECT_EQ(Entries("C:\\Cfg"), 1u) << synced;

    ASSERT_TRUE(platform::ReplaceFileContents("C:\\Cfg\\b.xml", "made", durability)) << synced;
    EXPECT_EQ(ReadHostFile("C:\\Cfg\\b.xml"), "made") << synced;
    ASSERT_EQ(::unlink(HostPath("C:\\Cfg\\b.xml").c_str()), 0);
  }
}

TEST_F(AtomicFileTest, RootKeepsTheOwnerOfAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  WriteHostFile("C:\\Cfg\\a.xml", "old");
  ASSERT_EQ(::chown(HostPath("C:\\Cfg\\a.xml").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(platform::ReplaceFileContents("C:\\Cfg\\a.xml", "new"));
  struct stat st {};
  ASSERT_EQ(::stat(HostPath("C:\\Cfg\\a.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_F(AtomicFileTest, RefusalsLeaveTheTargetAsItWas) {
  WriteHostFile("C:\\Cfg\\readonly.xml", "kept");
  ASSERT_EQ(::chmod(HostPath("C:\\Cfg\\readonly.xml").c_str(), 0444), 0);
  WriteHostFile("C:\\Cfg\\locked.xml", "kept");
  SetLocked("C:\\Cfg\\locked.xml");
  WriteHostFile("C:\\Elsewhere\\secret", "kept");
  ASSERT_EQ(::symlink(HostPath("C:\\Elsewhere\\secret").c_str(), HostPath("C:\\Cfg\\link.xml").c_str()), 0);
  MakeHostFolder("C:\\Cfg\\folder.xml");
  const struct {
    const char* path;
    DWORD error;
  } cases[] = {
      {"C:\\Cfg\\readonly.xml", ERROR_ACCESS_DENIED}, {"C:\\Cfg\\locked.xml", ERROR_SHARING_VIOLATION},
      {"C:\\Cfg\\link.xml", ERROR_ACCESS_DENIED},     {"C:\\Cfg\\folder.xml", ERROR_ACCESS_DENIED},
      {"C:\\Missing\\a.xml", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    platform::SetLastError(0);
    EXPECT_FALSE(platform::ReplaceFileContents(c.path, "new")) << c.path;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
  }
  EXPECT_EQ(ReadHostFile("C:\\Cfg\\readonly.xml"), "kept");
  EXPECT_EQ(ReadHostFile("C:\\Cfg\\locked.xml"), "kept");
  EXPECT_EQ(ReadHostFile("C:\\Elsewhere\\secret"), "kept");
  EXPECT_EQ(Entries("C:\\Cfg"), 4u);
}

}  // namespace
