// The file family: handles with 64-bit positions, whole-file operations, and names.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "remediation/tests/RemTestKit.h"

namespace {

// Thin wrappers around the exports, each checking the status. They use EXPECT, so a failure is
// recorded and the test goes on with what came back: a failed Seek gives 0 unless the library set
// the position.
class FileTest : public RemFixture {
 protected:
  // A refused open still returns what the library left in the handle, so a test can look at it.
  // Only handles of opens that worked may go to Close, which expects REM_OK.
  RemHandle Open(const char* path, std::uint32_t flags, RemStatus expected = REM_OK) {
    RemHandle handle = nullptr;
    RemFileOpenParams b{W(path), flags, &handle};
    EXPECT_EQ(RemFileOpen(&b), expected) << path;
    return handle;
  }
  void Close(RemHandle handle) {
    RemFileCloseParams b{handle};
    EXPECT_EQ(RemFileClose(&b), REM_OK);
  }
  std::uint64_t Seek(RemHandle handle, std::int64_t distance, std::uint32_t method) {
    std::uint64_t position = 0;
    RemFileSeekParams b{handle, distance, method, &position};
    EXPECT_EQ(RemFileSeek(&b), REM_OK);
    return position;
  }
};

TEST_F(FileTest, OpenFollowsItsFlags) {
  // Neither read nor write.
  Open("C:\\d\\a.txt", REM_OPEN_SHARE_READ, REM_INVALID_ARGUMENT);
  // Reading a file that is not there: its folder is made, the open fails, the handle is invalid.
  EXPECT_EQ(Open("C:\\made\\missing.txt", REM_OPEN_READ, REM_FAILED), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(HostFileExists("C:\\made"));
  // Writing opens always; create-new refuses an existing file; truncate empties it.
  Close(Open("C:\\d\\a.txt", REM_OPEN_WRITE));
  EXPECT_TRUE(HostFileExists("C:\\d\\a.txt"));
  Open("C:\\d\\a.txt", REM_OPEN_WRITE | REM_OPEN_CREATE_NEW, REM_FAILED);
  WriteHostFile("C:\\d\\a.txt", "content");
  Close(Open("C:\\d\\a.txt", REM_OPEN_WRITE | REM_OPEN_EXISTING | REM_OPEN_TRUNCATE));
  EXPECT_EQ(ReadHostFile("C:\\d\\a.txt"), "");
  RemFileCloseParams invalid{INVALID_HANDLE_VALUE};
  EXPECT_EQ(RemFileClose(&invalid), REM_INVALID_ARGUMENT);
}

TEST_F(FileTest, PositionsPast4GiBUseAll64Bits) {
  // The cast comes before the shift: 5 << 30 does not fit a 32-bit int.
  constexpr std::uint64_t k5GiB = std::uint64_t{5} << 30;
  MakeSparseFile("C:\\big\\sparse.bin", k5GiB);
  RemHandle h = Open("C:\\big\\sparse.bin", REM_OPEN_READ | REM_OPEN_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::uint64_t at = (std::uint64_t{4} << 30) + 100;  // low half alone would be 100
  EXPECT_EQ(Seek(h, static_cast<std::int64_t>(at), REM_FROM_BEGIN), at);
  std::uint64_t count = 0;
  RemFileWriteParams write{h, "MARK", 4, &count};
  ASSERT_EQ(RemFileWrite(&write), REM_OK);
  EXPECT_EQ(count, 4u);
  // The write moved the position on by 4, so 4 back from here is the mark's start again.
  EXPECT_EQ(Seek(h, -4, REM_FROM_CURRENT), at);
  char buffer[8] = {};
  RemFileReadParams read{h, buffer, 4, &count};
  ASSERT_EQ(RemFileRead(&read), REM_OK);
  EXPECT_EQ(std::string(buffer, 4), "MARK");
  // The size is still 5 GiB, as the mark was written inside the file. The seek also sets up the
  // next read, which starts at the end.
  EXPECT_EQ(Seek(h, 0, REM_FROM_END), k5GiB);
  // Reading at the end gives what is there: nothing.
  ASSERT_EQ(RemFileRead(&read), REM_OK);
  EXPECT_EQ(count, 0u);
  Close(h);
  std::uint64_t size = 0;
  // Cuts between the A and the R of the mark, at 4294967398 bytes; a length kept in 32 bits would
  // leave 102.
  RemFileTruncateParams truncate{W("C:\\big\\sparse.bin"), at + 2};
  ASSERT_EQ(RemFileTruncate(&truncate), REM_OK) << platform::GetLastError();
  ASSERT_TRUE(platform::GetFileSize("C:\\big\\sparse.bin", size));
  EXPECT_EQ(size, at + 2);
  h = Open("C:\\big\\sparse.bin", REM_OPEN_READ);
  // The request still holds the closed handle and has to be given the new one.
  read.handle = h;
  // Had the write used only the low half of its position, MARK would be here at 100; zeros show
  // that it did not.
  Seek(h, 100, REM_FROM_BEGIN);
  ASSERT_EQ(RemFileRead(&read), REM_OK);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  // Two bytes are left and four are asked for: the read succeeds, and count tells how many came.
  Seek(h, -2, REM_FROM_END);
  ASSERT_EQ(RemFileRead(&read), REM_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(buffer, 2), "MA");
  Close(h);
}

TEST_F(FileTest, WholeFileOperations) {
  RemFileDeleteParams missing{W("C:\\d\\none.txt")};
  EXPECT_EQ(RemFileDelete(&missing), REM_OK);
  // A read-only file is deleted on the second try.
  WriteHostFile("C:\\d\\ro.txt", "x");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\d\\ro.txt", FILE_ATTRIBUTE_READONLY));
  RemFileIsProtectedParams isProtected{W("C:\\d\\ro.txt"), nullptr};
  // Starts at 7, which is neither answer, so the 1 must come from the library.
  std::uint32_t readOnly = 7;
  isProtected.readOnly = &readOnly;
  ASSERT_EQ(RemFileIsProtected(&isProtected), REM_OK);
  EXPECT_EQ(readOnly, 1u);
  RemFileDeleteParams ro{W("C:\\d\\ro.txt")};
  EXPECT_EQ(RemFileDelete(&ro), REM_OK);
  EXPECT_FALSE(HostFileExists("C:\\d\\ro.txt"));
  // A locked file stays.
  WriteHostFile("C:\\d\\locked.txt", "x");
  SetLocked("C:\\d\\locked.txt");
  RemFileDeleteParams locked{W("C:\\d\\locked.txt")};
  EXPECT_EQ(RemFileDelete(&locked), REM_FAILED);

  WriteHostFile("C:\\d\\src.txt", "source");
  WriteHostFile("C:\\d\\dst.txt", "old target");
  // The last field, 1, makes the copy a move: the existing target is replaced and the source goes.
  // The same request then fails, having nothing left to copy.
  RemFileCopyParams move{W("C:\\d\\src.txt"), W("C:\\d\\dst.txt"), 1};
  ASSERT_EQ(RemFileCopy(&move), REM_OK);
  EXPECT_EQ(ReadHostFile("C:\\d\\dst.txt"), "source");
  EXPECT_FALSE(HostFileExists("C:\\d\\src.txt"));
  EXPECT_EQ(RemFileCopy(&move), REM_FAILED);  // the source is gone

  std::uint64_t written = 0;
  RemFileAppendParams append{W("C:\\d\\dst.txt"), "+more", 5, &written};
  ASSERT_EQ(RemFileAppend(&append), REM_OK);
  EXPECT_EQ(ReadHostFile("C:\\d\\dst.txt"), "source+more");
  EXPECT_EQ(written, 5u);
  // Truncating a missing file makes it with the new size.
  RemFileTruncateParams grow{W("C:\\e\\new.bin"), 10};
  // The test never made the folder C:\e, so the call has to make it too; the new bytes read as
  // zeros.
  ASSERT_EQ(RemFileTruncate(&grow), REM_OK);
  EXPECT_EQ(ReadHostFile("C:\\e\\new.bin"), std::string(10, '\0'));

  RemFileSetAttribParams set{W("C:\\d\\dst.txt"), FILE_ATTRIBUTE_HIDDEN};
  ASSERT_EQ(RemFileSetAttrib(&set), REM_OK);
  RemFileGetAttribParams get{W("C:\\d\\dst.txt"), 0};
  ASSERT_EQ(RemFileGetAttrib(&get), REM_OK);
  EXPECT_NE(get.attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  RemFileGetAttribParams gone{W("C:\\d\\none.txt"), 0};
  EXPECT_EQ(RemFileGetAttrib(&gone), REM_FAILED);
}

// The names take 8 and 9 units with their NULs, and a closing NUL makes 18. The size asked for is
// 19, one more than that, and a buffer of 18 is refused with its first unit set to NUL. On success
// the size is the 18 units of the list.
TEST_F(FileTest, StreamListFollowsTheSizeProtocol) {
  WriteHostFile("C:\\d\\f.txt", "x");
  AddStream("C:\\d\\f.txt", "a", "1");
  AddStream("C:\\d\\f.txt", "bc", "22");
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  RemFileGetADSInfoParams b{W("C:\\d\\f.txt"), nullptr, &size, &count};
  ASSERT_EQ(RemFileGetADSInfo(&b), REM_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 19u);
  RemWChar buffer[19];
  b.buffer = buffer;
  size = 18;
  ASSERT_EQ(RemFileGetADSInfo(&b), REM_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[0], 0);
  size = 19;
  ASSERT_EQ(RemFileGetADSInfo(&b), REM_OK);
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(buffer, 18), std::u16string(u"f.txt:a\0f.txt:bc\0\0", 18));
  // No stream: an empty list.
  WriteHostFile("C:\\d\\plain.txt", "x");
  RemFileGetADSInfoParams none{W("C:\\d\\plain.txt"), buffer, &size, &count};
  // size goes in as the 18 that the last success left, which is enough for an empty list.
  ASSERT_EQ(RemFileGetADSInfo(&none), REM_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(FileTest, DrivePrefixTranslation) {
  // size is the room going in, sizeOut what must come back: on success the length without the NUL,
  // 2 + 5 + 1 + 1 = 9 for \\SHARE\X. Room for 9 leaves no place for the NUL, so 10 is asked for;
  // with room for 2 the call fails and leaves size alone. A run of backslashes after the drive
  // becomes two, and a relative path is only put in capitals.
  struct Case {
    const char* path;
    std::uint32_t size;
    RemStatus status;
    std::uint32_t sizeOut;
    const char16_t* output;
  } cases[] = {
      {"C:\\share\\x", 64, REM_OK, 9, u"\\\\SHARE\\X"},
      {"C:\\\\\\share\\x", 64, REM_OK, 9, u"\\\\SHARE\\X"},
      {"relative\\x", 64, REM_OK, 10, u"RELATIVE\\X"},
      {"C:\\share\\x", 9, REM_BUFFER_TOO_SMALL, 10, u""},  // cut: the size needed
      {"C:\\share\\x", 2, REM_FAILED, 2, u""},
  };
  for (const Case& c : cases) {
    RemWChar out[64];
    // Filled with a mark so that a missing NUL shows: the string would run on into the question
    // marks.
    std::fill_n(out, 64, u'?');
    std::uint32_t size = c.size;
    const RemWChar* path = W(c.path);
    RemFileXlateFromDrivePrefixParams b{path, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(path)), out,
                                        &size};
    EXPECT_EQ(RemFileXlateFromDrivePrefix(&b), c.status) << c.path;
    EXPECT_EQ(size, c.sizeOut) << c.path;
    if (c.status == REM_OK) {
      EXPECT_EQ(std::u16string(out), c.output) << c.path;
    }
  }
  RemWChar out[8];
  std::uint32_t size = 8;
  // The length says 50 while the path has 4 characters, and the call refuses it.
  RemFileXlateFromDrivePrefixParams tooLong{W("C:\\x"), 50, out, &size};
  EXPECT_EQ(RemFileXlateFromDrivePrefix(&tooLong), REM_INVALID_ARGUMENT);
}

// Every form a count export gives, read through its get export with the size protocol
// (no buffer, one unit short, enough) and refused one past the last.
template <typename CountFn, typename GetFn>
std::vector<std::string> PathForms(CountFn countFn, GetFn getFn, const RemWChar* path) {
  std::uint32_t count = 0;
  RemFileGetExpandedPathCountParams counting{path, &count};
  EXPECT_EQ(countFn(&counting), REM_OK);
  std::vector<std::string> forms;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    RemFileGetExpandedPathParams asking{path, i, nullptr, &size};
    EXPECT_EQ(getFn(&asking), REM_BUFFER_TOO_SMALL);  // no buffer: the size needed, with the NUL
    std::vector<RemWChar> buffer(size, u'?');
    // A separate variable, as the call overwrites it with the size needed and size must stay for
    // the next one.
    std::uint32_t room = size - 1;
    RemFileGetExpandedPathParams cut{path, i, buffer.data(), &room};
    EXPECT_EQ(getFn(&cut), REM_BUFFER_TOO_SMALL);
    EXPECT_EQ(room, size);
    RemFileGetExpandedPathParams getting{path, i, buffer.data(), &size};
    EXPECT_EQ(getFn(&getting), REM_OK);
    // For %SYSTEM%\evil.dll the size asked for is 18 and the length given back 17.
    EXPECT_EQ(size, buffer.size() - 1);  // the length, without the NUL
    forms.push_back(platform::Utf16ToUtf8(std::u16string_view(buffer.data(), size)));
  }
  std::uint32_t size = 64;
  RemWChar buffer[64];
  RemFileGetExpandedPathParams past{path, count, buffer, &size};
  EXPECT_EQ(getFn(&past), REM_INVALID_ARGUMENT);
  return forms;
}

TEST_F(FileTest, TokenFormsOfAPathBothWays) {
  // The tables come from the machine's folders, as the library finds them at its start.
  RemShutdown();
  MakeProfileFolders();
  RemInitialize();
  // expand chooses the pair of exports. Expanding the token path gives the whole result in
  // capitals, while abbreviating keeps the case of the file name. SYSTEM32 lies inside WINDOWS, so
  // its path has two forms; a path under no known folder comes back unchanged as its only form.
  struct Row {
    const char* path;
    bool expand;
    std::vector<std::string> forms;
  } rows[] = {
      {"%SYSTEM%\\evil.dll", true, {"C:\\WINDOWS\\SYSTEM32\\EVIL.DLL"}},
      // Deepest folder first.
      {"C:\\WINDOWS\\SYSTEM32\\evil.dll", false, {"%SYSTEM%\\evil.dll", "%WINDOWS%\\SYSTEM32\\evil.dll"}},
      {"C:\\nowhere\\x.exe", true, {"C:\\nowhere\\x.exe"}},
      {"C:\\nowhere\\x.exe", false, {"C:\\nowhere\\x.exe"}},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> forms =
        row.expand ? PathForms(RemFileGetExpandedPathCount, RemFileGetExpandedPath, W(row.path))
                   : PathForms(RemFileGetAbbreviatedPathCount, RemFileGetAbbreviatedPath, W(row.path));
    EXPECT_EQ(forms, row.forms) << row.path << (row.expand ? " expanded" : " abbreviated");
  }
}

}  // namespace
