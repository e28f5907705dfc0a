// The folder family: walking one folder, copying and deleting trees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "remediation/tests/RemTestKit.h"

namespace {

class FolderTest : public RemFixture {};

TEST_F(FolderTest, FindHandsEveryEntryOverByTheSizeProtocol) {
  WriteHostFile("C:\\w\\alpha.txt", "a");
  WriteHostFile("C:\\w\\beta.txt", "b");
  RemHandle record = nullptr;
  std::uint32_t size = 0;
  std::uint32_t attributes = 0;
  RemFolderFindFirstFileParams first{W("C:\\w"), &record, nullptr, &size, &attributes};
  EXPECT_EQ(RemFolderFindFirstFile(&first), REM_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);  // "." and its NUL
  EXPECT_EQ(record, nullptr);
  RemWChar name[64];
  first.name = name;
  size = 64;
  ASSERT_EQ(RemFolderFindFirstFile(&first), REM_OK);
  ASSERT_NE(record, nullptr);
  std::vector<std::u16string> names{std::u16string(name, size)};

  RemFolderFindNextFileParams next{record, name, &size, &attributes};
  for (;;) {
    size = 64;
    const RemStatus status = RemFolderFindNextFile(&next);
    if (status == REM_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, REM_OK);
    names.emplace_back(name, size);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"alpha.txt", u"beta.txt"}));
  for (int i = 0; i < 2; ++i) {
    size = 64;
    attributes = 5;
    EXPECT_EQ(RemFolderFindNextFile(&next), REM_NO_MORE_ITEMS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(attributes, 0u);
    EXPECT_EQ(name[0], 0);
  }
  RemFolderFindFileCloseParams close{record};
  EXPECT_EQ(RemFolderFindFileClose(&close), REM_OK);
}

TEST_F(FolderTest, ATooSmallBufferLosesNoEntry) {
  WriteHostFile("C:\\w\\alpha.txt", "a");
  RemHandle record = nullptr;
  RemWChar name[64];
  std::uint32_t size = 64;
  RemFolderFindFirstFileParams first{W("C:\\w"), &record, name, &size, nullptr};
  ASSERT_EQ(RemFolderFindFirstFile(&first), REM_OK);
  RemFolderFindNextFileParams next{record, name, &size, nullptr};
  size = 64;
  ASSERT_EQ(RemFolderFindNextFile(&next), REM_OK);  // ".."
  size = 9;                                         // "alpha.txt" needs 10
  ASSERT_EQ(RemFolderFindNextFile(&next), REM_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);
  size = 64;
  ASSERT_EQ(RemFolderFindNextFile(&next), REM_OK);
  EXPECT_EQ(std::u16string(name, size), u"alpha.txt");
  RemFolderFindFileCloseParams close{record};
  EXPECT_EQ(RemFolderFindFileClose(&close), REM_OK);
  RemFolderFindFirstFileParams missing{W("C:\\nowhere"), &record, name, &size, nullptr};
  EXPECT_EQ(RemFolderFindFirstFile(&missing), REM_FAILED);
}

TEST_F(FolderTest, CopyTakesTheTreeAndRefusesATargetInsideItsSource) {
  WriteHostFile("C:\\src\\top.txt", "top");
  WriteHostFile("C:\\src\\sub\\deep\\leaf.txt", "leaf");
  MakeHostFolder("C:\\src\\empty");
  RemFolderCopyParams copy{W("C:\\src"), W("C:\\dst\\copy")};
  ASSERT_EQ(RemFolderCopy(&copy), REM_OK);
  EXPECT_EQ(ReadHostFile("C:\\dst\\copy\\top.txt"), "top");
  EXPECT_EQ(ReadHostFile("C:\\dst\\copy\\sub\\deep\\leaf.txt"), "leaf");
  EXPECT_TRUE(HostFileExists("C:\\dst\\copy\\empty"));

  for (const char* target : {"C:\\src\\sub\\inner", "C:\\SRC", "C:\\src\\.\\x"}) {
    RemFolderCopyParams inside{W("C:\\src"), W(target)};
    EXPECT_EQ(RemFolderCopy(&inside), REM_INVALID_ARGUMENT) << target;
  }
  // Also through a link that leads back into the source.
  MakeJunction("C:\\alias", "C:\\src\\sub");
  RemFolderCopyParams viaLink{W("C:\\src"), W("C:\\alias\\inner")};
  EXPECT_EQ(RemFolderCopy(&viaLink), REM_INVALID_ARGUMENT);
  EXPECT_FALSE(HostFileExists("C:\\src\\sub\\inner"));

  // A failed entry is reported.
  InjectFault("CopyFile", "C:\\src\\top.txt", ERROR_ACCESS_DENIED);
  RemFolderCopyParams again{W("C:\\src"), W("C:\\dst\\second")};
  EXPECT_EQ(RemFolderCopy(&again), REM_FAILED);
  RemFolderCopyParams noSource{W("C:\\none"), W("C:\\dst\\third")};
  EXPECT_EQ(RemFolderCopy(&noSource), REM_FAILED);
}

TEST_F(FolderTest, DeleteRemovesLinksAsLinksAndSparesWhatLiesOutside) {
  WriteHostFile("C:\\outside\\keep.txt", "keep");
  WriteHostFile("C:\\victim\\a.txt", "a");
  WriteHostFile("C:\\victim\\sub\\b.txt", "b");
  MakeJunction("C:\\victim\\sub\\link", "C:\\outside");
  ASSERT_EQ(::symlink(HostPath("C:\\outside\\keep.txt").c_str(), HostPath("C:\\victim\\filelink").c_str()), 0);
  RemFolderDeleteParams del{W("C:\\victim")};
  ASSERT_EQ(RemFolderDelete(&del), REM_OK);
  EXPECT_FALSE(HostFileExists("C:\\victim"));
  EXPECT_EQ(ReadHostFile("C:\\outside\\keep.txt"), "keep");

  // A link in the folder's own place goes as a link.
  MakeJunction("C:\\top", "C:\\outside");
  RemFolderDeleteParams top{W("C:\\top")};
  ASSERT_EQ(RemFolderDelete(&top), REM_OK);
  EXPECT_FALSE(std::filesystem::is_symlink(HostPath("C:\\top")));
  EXPECT_EQ(ReadHostFile("C:\\outside\\keep.txt"), "keep");

  RemFolderDeleteParams missing{W("C:\\victim")};
  EXPECT_EQ(RemFolderDelete(&missing), REM_OK);
  // What cannot be deleted leaves the folder, and says so.
  WriteHostFile("C:\\held\\locked.txt", "x");
  SetLocked("C:\\held\\locked.txt");
  RemFolderDeleteParams held{W("C:\\held")};
  EXPECT_EQ(RemFolderDelete(&held), REM_FAILED);

  RemFolderCreateParams create{W("C:\\made\\two\\levels")};
  ASSERT_EQ(RemFolderCreate(&create), REM_OK);
  EXPECT_EQ(RemFolderCreate(&create), REM_OK);
  EXPECT_TRUE(HostFileExists("C:\\made\\two\\levels"));
}

}  // namespace
