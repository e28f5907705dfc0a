/*
 * Exercises the file operations of FileUtils against a simulated Windows machine whose drives are
 * folders of the host. Tests write files there, call the function, then read the host files back
 * to see exactly which bytes, attributes and names remain. Failures are provoked by locking a
 * file, injecting an error into a platform call or naming something absent. Much of the checking
 * concerns what a failed call leaves behind: unchanged contents, no stray copies or temporary
 * files, and outputs reset or kept as each function does it.
 */
#include "engine/common/FileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineEventsMachine.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/VersionResource.h"

namespace {

class FileUtilsTest : public EngineEventsMachine {
 protected:
  // The entries of a host folder, to show that no temporary file stays behind.
  std::vector<std::string> Entries(std::string_view windowsFolder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(windowsFolder))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileUtilsTest, ExistenceKindAndType) {
  WriteHostFile("C:\\Dir\\App.exe", "x");
  // A folder counts as existing here too; CheckFolderExists is what tells the two apart.
  EXPECT_TRUE(FileUtils::CheckFileExists("C:\\dir"));
  EXPECT_TRUE(FileUtils::CheckFileExists("c:\\DIR\\app.EXE"));
  EXPECT_FALSE(FileUtils::CheckFileExists("C:\\Dir\\none"));
  EXPECT_FALSE(FileUtils::CheckFileExists(nullptr));
  EXPECT_TRUE(FileUtils::CheckFolderExists("C:\\Dir"));
  EXPECT_FALSE(FileUtils::CheckFolderExists("C:\\Dir\\App.exe"));
  EXPECT_FALSE(FileUtils::CheckFolderExists(nullptr));

  // Starts as the opposite of the expected answer, so the call has to write it. The answer comes
  // through the reference, while the return value says whether the file could be asked at all: 0
  // or -1.
  bool readOnly = true;
  EXPECT_EQ(FileUtils::IsFileReadOnly("C:\\Dir\\App.exe", readOnly), 0);
  EXPECT_FALSE(readOnly);
  ASSERT_TRUE(platform::SetFileAttributes("C:\\Dir\\App.exe", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FileUtils::IsFileReadOnly("C:\\Dir\\App.exe", readOnly), 0);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(FileUtils::IsFileReadOnly("C:\\none", readOnly), -1);

  // The type comes from the extension alone, in any letter case, and the files need not exist. A
  // name that is nothing but an extension, such as .EXE, counts as having none.
  const struct {
    const char* path;
    bool ok;
    int type;
  } cases[] = {
      {"a.exe", true, kFileTypeExe},    {"C:\\x\\b.ExE", true, kFileTypeExe}, {".EXE", true, kFileTypeOther},
      {"lib.DlL", true, kFileTypeDll},  {"c.ocx", true, kFileTypeOcx},        {"d.SYS", true, kFileTypeSys},
      {"readme", true, kFileTypeOther}, {nullptr, false, kFileTypeOther},
  };
  for (const auto& c : cases) {
    // 9 is a value no row expects, so even the null path, for which the call fails, must set the
    // type to kFileTypeOther.
    int type = 9;
    EXPECT_EQ(FileUtils::GetFileType(c.path, type), c.ok) << (c.path ? c.path : "null");
    EXPECT_EQ(type, c.type) << (c.path ? c.path : "null");
  }
  EXPECT_TRUE(FileUtils::IsFixedOrRemovableDrive("C:\\"));
  EXPECT_FALSE(FileUtils::IsFixedOrRemovableDrive("Q:\\"));
}

TEST_F(FileUtilsTest, LengthsAreSixtyFourBit) {
  constexpr ULONGLONG kSize = (5ull << 30) + 3;  // read as 1 GiB + 3 in 32 bits
  MakeSparseFile("C:\\disk.img", kSize);
  DWORD error = 0;
  EXPECT_EQ(FileUtils::GetFileLength("C:\\DISK.IMG", &error), kSize);
  EXPECT_EQ(error, 0u);
  // A length of 0 is also what an empty file would give, so the error code is what marks the
  // failure. The error pointer itself may be null, as the call after this shows.
  EXPECT_EQ(FileUtils::GetFileLength("C:\\none.img", &error), 0u);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FileUtils::GetFileLength(nullptr, nullptr), 0u);

  // The whole file maps, and a view reads past 4 GiB.
  const BYTE* view = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = FileUtils::MemMapFile("C:\\disk.img", kSize, &view, &file, &error);
  ASSERT_NE(mapping, INVALID_HANDLE_VALUE);
  // Reads offset 5368709122, the last byte. If the size were cut to 32 bits, the view would cover
  // only 1 GiB + 3 bytes and this read would fall outside it.
  EXPECT_EQ(view[kSize - 1], 0);
  // Takes the mapping, the file handle and the view together, since MemMapFile hands out all three
  // and the caller has to give them back.
  EXPECT_TRUE(FileUtils::FreeMappedFle(mapping, file, view));
}

TEST_F(FileUtilsTest, Md5OfWholeFiles) {
  WriteHostFile("C:\\empty", "");
  WriteHostFile("C:\\abc", "abc");
  WriteHostFile("C:\\big", std::string(40000, 'q'));
  std::string md5;
  ASSERT_TRUE(FileUtils::GetFileMD5("C:\\empty", md5, nullptr));
  // The digest is written in upper-case hex; this is the well-known MD5 of no input, so an empty
  // file is a success and not an error.
  EXPECT_EQ(md5, "D41D8CD98F00B204E9800998ECF8427E");
  ASSERT_TRUE(FileUtils::GetFileMD5("C:\\ABC", md5, nullptr));
  EXPECT_EQ(md5, "900150983CD24FB0D6963F7D28E17F72");
  ASSERT_TRUE(FileUtils::GetFileMD5("C:\\big", md5, nullptr));
  // Only the form is checked for the large file: 16 digest bytes make 32 hex digits.
  EXPECT_EQ(md5.size(), 32u);
  int error = 0;
  // A failed digest leaves the output as it was, unlike the version lookup below, which clears it.
  md5 = "kept";
  EXPECT_FALSE(FileUtils::GetFileMD5("C:\\none", md5, &error));
  EXPECT_EQ(error, 2);  // ENOENT
  EXPECT_EQ(md5, "kept");
}

TEST_F(FileUtilsTest, VersionStringsByTranslationOrUserLanguage) {
  // The user's language becomes German (0x0407). The English string in a.dll must still be found,
  // because that file's translation list names its language and code page.
  WriteProfile("[system]\nlanguage = 0x0407\n");
  WriteHostFile("C:\\a.dll", "MZ");
  WriteHostFile("C:\\b.dll", "MZ");
  WriteHostFile("C:\\c.dll", "MZ");
  SetVersionResource("C:\\a.dll", BuildVersionResource({{0x0409, 0x04E4, {{"FileVersion", "1.2 beta"}}}}));
  // Without a translation list the user's language with the Unicode code page is asked.
  SetVersionResource("C:\\b.dll", BuildVersionResource({{0x0409, 0x04B0, {{"FileVersion", "en"}}},
                                                        {0x0407, 0x04B0, {{"FileVersion", "de"}}}},
                                                       false));
  FileUtils utils;
  // Names match in any letter case, and the upper flag changes only the returned value. A missing
  // name, a file without a version resource and a missing file all give -1 and an empty value.
  const struct {
    const char* file;
    const char* name;
    bool upper;
    int result;
    const char* value;
  } cases[] = {
      {"C:\\a.dll", "FileVersion", false, 0, "1.2 beta"}, {"C:\\A.DLL", "fileversion", true, 0, "1.2 BETA"},
      {"C:\\b.dll", "FileVersion", false, 0, "de"},       {"C:\\a.dll", "ProductName", false, -1, ""},
      {"C:\\c.dll", "FileVersion", false, -1, ""},        {"C:\\none.dll", "FileVersion", false, -1, ""},
  };
  for (const auto& c : cases) {
    std::string value = "old";
    EXPECT_EQ(utils.GetMyVersionStr(c.file, c.name, value, c.upper), c.result) << c.file << " " << c.name;
    EXPECT_EQ(value, c.value) << c.file << " " << c.name;
  }
}

TEST_F(FileUtilsTest, SearchFindsTextAcrossAnyLineLength) {
  // The second line is 4090 + 6 + 9000 = 13096 characters long, with the word at characters 4091
  // to 4096. A reader taking lines in pieces of 4095 characters plus a zero would split the word
  // and miss it.
  std::string text = "first line\r\n" + std::string(4090, 'a') + "NeEdLe" + std::string(9000, 'b') + "\r\nlast";
  WriteHostFile("C:\\f.txt", text);
  EXPECT_TRUE(FileUtils::SearchStringInFile("C:\\f.txt", "needle"));
  EXPECT_TRUE(FileUtils::SearchStringInFile("C:\\f.txt", "LAST"));
  EXPECT_FALSE(FileUtils::SearchStringInFile("C:\\f.txt", "line\r\naaa"));  // never across lines
  EXPECT_FALSE(FileUtils::SearchStringInFile("C:\\f.txt", "absent"));
  // An empty search text finds nothing, rather than matching everywhere.
  EXPECT_FALSE(FileUtils::SearchStringInFile("C:\\f.txt", ""));
  EXPECT_FALSE(FileUtils::SearchStringInFile("C:\\none.txt", "x"));
}

TEST_F(FileUtilsTest, RemovingAHostsLineKeepsEveryOtherByte) {
  // Holds "localhost" inside a longer word, but not the address before it, so the first removal
  // must leave this line of over 9000 bytes whole.
  const std::string longLine = "# " + std::string(9000, 'w') + " localhostish tail\r\n";
  const std::string before = "# hosts\r\n"
                             "127.0.0.1       LOCALHOST\r\n";
  const std::string after = "::1 ip6-loopback\n"                           // a lone line feed
                            "10.0.0.1 caf\xC3\xA9.example # \xE9\xFF\r\n"  // UTF-8 and Latin-1 bytes
                            "10.0.0.2 ctrl\x1Az\r\n"                       // what text mode would take for the end
                            "10.0.0.3 last-without-end";
  WriteHostFile("C:\\Windows\\System32\\drivers\\etc\\hosts", before + longLine + after);
  // The file starts read-only to show that removal gets past that attribute.
  ASSERT_TRUE(platform::SetFileAttributes("C:\\Windows\\System32\\drivers\\etc\\hosts",
                                          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(FileUtils::RemoveLineFromFile("C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1       localhost",
                                            nullptr, true));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\System32\\drivers\\etc\\hosts"), "# hosts\r\n" + longLine + after);
  // Hidden survives the rewrite, while read-only has been cleared and is not set again.
  EXPECT_EQ(platform::GetFileAttributes("C:\\Windows\\System32\\drivers\\etc\\hosts"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Entries("C:\\Windows\\System32\\drivers\\etc"), std::vector<std::string>{"hosts"});

  // The long line goes as a whole when it matches, wherever the match lies in it.
  EXPECT_TRUE(FileUtils::RemoveLineFromFile("C:\\Windows\\System32\\drivers\\etc\\hosts", "LOCALHOSTISH", nullptr,
                                            true));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\System32\\drivers\\etc\\hosts"), "# hosts\r\n" + after);
}

TEST_F(FileUtilsTest, AFileWithoutAMatchIsLeftUntouched) {
  WriteHostFile("C:\\hosts", "a\r\nb\n");
  // A second name of the same file shows whether the file was replaced.
  std::filesystem::create_hard_link(HostPath("C:\\hosts"), HostPath("C:\\hosts.link"));
  const auto written = std::filesystem::last_write_time(HostPath("C:\\hosts"));
  // Finding no match is still a success; false is kept for a missing file, an empty search text or
  // a null path.
  EXPECT_TRUE(FileUtils::RemoveLineFromFile("C:\\hosts", "zzz", nullptr, true));
  // Writing a new file and moving it over the old name would leave the linked name alone on the
  // old contents, and the count would drop to 1.
  EXPECT_EQ(std::filesystem::hard_link_count(HostPath("C:\\hosts")), 2u);
  EXPECT_EQ(std::filesystem::last_write_time(HostPath("C:\\hosts")), written);
  EXPECT_EQ(ReadHostFile("C:\\hosts"), "a\r\nb\n");
  EXPECT_FALSE(FileUtils::RemoveLineFromFile("C:\\none", "a", nullptr, true));
  EXPECT_FALSE(FileUtils::RemoveLineFromFile("C:\\hosts", "", nullptr, true));
  EXPECT_FALSE(FileUtils::RemoveLineFromFile(nullptr, "a", nullptr, true));
}

TEST_F(FileUtilsTest, AReplacementTakesTheWholeLineWithItsEnd) {
  WriteHostFile("C:\\ini", "one\r\nkey=bad\r\ntwo\r\nBAD too\n");
  EXPECT_TRUE(FileUtils::RemoveLineFromFile("C:\\ini", "bad", "X", false));
  // Both matching lines are replaced, whatever their letter case. The line end goes with the old
  // text, so a replacement that should stay a line must bring its own: "X" without one runs into
  // "two".
  EXPECT_EQ(ReadHostFile("C:\\ini"), "one\r\nXtwo\r\nX");
  WriteHostFile("C:\\ini", "one\r\nkey=bad\r\n");
  EXPECT_TRUE(FileUtils::RemoveLineFromFile("C:\\ini", "bad", "X", true));  // removeOnly wins
  EXPECT_EQ(ReadHostFile("C:\\ini"), "one\r\n");
}

TEST_F(FileUtilsTest, ALockedFileIsNotRewritten) {
  WriteHostFile("C:\\etc\\hosts", "127.0.0.1 localhost\r\nkeep\r\n");
  SetLocked("C:\\etc\\hosts");
  EXPECT_FALSE(FileUtils::RemoveLineFromFile("C:\\etc\\hosts", "localhost", nullptr, true));
  EXPECT_EQ(ReadHostFile("C:\\etc\\hosts"), "127.0.0.1 localhost\r\nkeep\r\n");
  // The failed rewrite must not leave its temporary file beside the original.
  EXPECT_EQ(Entries("C:\\etc"), std::vector<std::string>{"hosts"});
}

TEST_F(FileUtilsTest, RenameReplacesAndFallsBackToCopyAndDelete) {
  WriteHostFile("C:\\a.txt", "a");
  WriteHostFile("C:\\b.txt", "b");
  // The target already exists and is overwritten by the move.
  EXPECT_TRUE(FileUtils::RenameFile("C:\\a.txt", "C:\\b.txt", false));
  EXPECT_EQ(ReadHostFile("C:\\b.txt"), "a");
  EXPECT_FALSE(HostFileExists("C:\\a.txt"));

  WriteHostFile("C:\\c.txt", "c");
  // Makes the move of this one file fail, which forces the way through copy and delete.
  InjectFault("MoveFileEx", "C:\\c.txt", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(FileUtils::RenameFile("C:\\c.txt", "C:\\d.txt", true));
  EXPECT_EQ(ReadHostFile("C:\\d.txt"), "c");
  EXPECT_FALSE(HostFileExists("C:\\c.txt"));

  // When the original cannot be deleted after the copy, the copy goes again.
  WriteHostFile("C:\\e.txt", "e");
  InjectFault("MoveFileEx", "C:\\e.txt", ERROR_ACCESS_DENIED);
  SetLocked("C:\\e.txt");
  EXPECT_FALSE(FileUtils::RenameFile("C:\\e.txt", "C:\\f.txt", true));
  // After the failed rename the contents exist once, under the old name, so a caller can simply
  // try again.
  EXPECT_EQ(ReadHostFile("C:\\e.txt"), "e");
  EXPECT_FALSE(HostFileExists("C:\\f.txt"));
  EXPECT_FALSE(FileUtils::RenameFile(nullptr, "C:\\f.txt", true));
}

TEST_F(FileUtilsTest, MutationAppendsOrCutsAndFailsWithoutChange) {
  WriteHostFile("C:\\q.bin", "content");
  const BYTE block[] = {'T', 'A', 'I', 'L'};
  EXPECT_TRUE(FileUtils::MutateFile("C:\\q.bin", block, 4, kMutateAppend));
  EXPECT_EQ(ReadHostFile("C:\\q.bin"), "contentTAIL");
  // Cutting takes the last 4 bytes off the end and needs no block, only the count.
  EXPECT_TRUE(FileUtils::MutateFile("C:\\q.bin", nullptr, 4, kMutateCut));
  EXPECT_EQ(ReadHostFile("C:\\q.bin"), "content");
  // The file has 7 bytes, so cutting 8 is refused outright and doesn't empty the file.
  EXPECT_FALSE(FileUtils::MutateFile("C:\\q.bin", nullptr, 8, kMutateCut));
  EXPECT_EQ(ReadHostFile("C:\\q.bin"), "content");
  // A kind that is neither append nor cut changes nothing and still reports success.
  EXPECT_TRUE(FileUtils::MutateFile("C:\\q.bin", block, 4, 3));
  EXPECT_EQ(ReadHostFile("C:\\q.bin"), "content");
  EXPECT_FALSE(FileUtils::MutateFile("C:\\none.bin", block, 4, kMutateAppend));

  ASSERT_TRUE(platform::SetFileAttributes("C:\\q.bin", FILE_ATTRIBUTE_READONLY));
  // Appending without a block fails. The file must still be under its old name afterwards, since
  // the next call renames it from there.
  EXPECT_FALSE(FileUtils::RenameAndMutate("C:\\q.bin", "C:\\r.bin",
                                          {.kind = kMutateAppend, .count = 4, .clearReadOnly = true}));
  EXPECT_TRUE(FileUtils::RenameAndMutate("C:\\q.bin", "C:\\r.bin",
                                         {.kind = kMutateAppend, .block = block, .count = 4, .clearReadOnly = true}));
  EXPECT_EQ(ReadHostFile("C:\\r.bin"), "contentTAIL");
  EXPECT_FALSE(HostFileExists("C:\\q.bin"));
  // Removes the 4 bytes appended before: of the 11 in contentTAIL, the 7 of "content" remain.
  EXPECT_TRUE(FileUtils::RenameAndMutate("C:\\r.bin", "C:\\s.bin", {.kind = kMutateCut, .block = block, .count = 4}));
  EXPECT_EQ(ReadHostFile("C:\\s.bin"), "content");
}

TEST_F(FileUtilsTest, FolderCreateBuildsEveryLevelWhereThePathSays) {
  // Doubled and trailing separators don't produce empty levels.
  EXPECT_TRUE(FileUtils::FolderCreate("C:\\a\\\\b\\"));
  EXPECT_TRUE(HostFileExists("C:\\a\\b"));
  MakeHostFolder("C:\\work");
  // A relative path must grow from the current folder. The check on C:\x below catches one built
  // from the drive's root instead.
  ASSERT_TRUE(platform::SetCurrentDirectory("C:\\work"));
  EXPECT_TRUE(FileUtils::FolderCreate("x\\y"));
  EXPECT_TRUE(HostFileExists("C:\\work\\x\\y"));
  EXPECT_FALSE(HostFileExists("C:\\x"));

  AddShare("srv", "data");
  EXPECT_TRUE(FileUtils::FolderCreate("\\\\srv\\data\\p\\q"));
  EXPECT_TRUE(HostFileExists("\\\\srv\\data\\p\\q"));
  EXPECT_FALSE(FileUtils::FolderCreate("\\\\srv\\other\\p"));
  // A network path mistaken for a local one would have left the server's name as a folder on the
  // drive.
  EXPECT_FALSE(HostFileExists("C:\\srv"));
  EXPECT_FALSE(FileUtils::FolderCreate(nullptr));
  // A plain file standing where a parent folder is needed makes the creation fail.
  WriteHostFile("C:\\file", "x");
  EXPECT_FALSE(FileUtils::FolderCreate("C:\\file\\sub"));
}

TEST_F(FileUtilsTest, TheProgramsFolder) {
  char buffer[1024];
  EXPECT_FALSE(FileUtils::GetBaseDir(buffer, sizeof buffer));  // the program lies outside the machine's drives
  // Appended, so the existing drives stay. Z: stands for the host's root, which gives the running
  // test program a path on the machine once the drive table is reloaded.
  std::ofstream(root_ + "/drives", std::ios::app) << "Z: /\n";
  ReloadMachine();
  ASSERT_TRUE(FileUtils::GetBaseDir(buffer, sizeof buffer));
  const std::string folder = buffer;
  EXPECT_EQ(folder.substr(0, 3), "Z:\\");
  // The 13 characters of "\common\tests" have no closing separator, so callers must add one
  // themselves. The check also ties the test to the folder the program is built in: moving the
  // program elsewhere breaks it.
  EXPECT_EQ(folder.substr(folder.size() - 13), "\\common\\tests");
  // The size equals the length of the text, which leaves no room for the terminating zero.
  EXPECT_FALSE(FileUtils::GetBaseDir(buffer, static_cast<DWORD>(folder.size())));
  EXPECT_FALSE(FileUtils::GetBaseDir(nullptr, 10));
}

TEST_F(FileUtilsTest, MappingAFileAndItsFailures) {
  WriteHostFile("C:\\m.bin", "mapped bytes");
  // With this handle open, MemMapFile can open the file only if it shares writing as well;
  // otherwise the access already granted here would conflict.
  HANDLE writer =
      platform::CreateFile("C:\\m.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);  // held open for writing, sharing reading and writing
  const BYTE* view = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  // A size of 0 maps the file at its own length.
  HANDLE mapping = FileUtils::MemMapFile("C:\\m.bin", 0, &view, &file, &error);
  ASSERT_NE(mapping, INVALID_HANDLE_VALUE);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  // The view is raw file bytes without a terminating zero, so the length of 12 is given
  // explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 12), "mapped bytes");
  EXPECT_TRUE(FileUtils::FreeMappedFle(mapping, file, view));
  platform::CloseHandle(writer);

  // view and file still hold the values of the mapping just released, so the checks below prove
  // that a failure resets them.
  mapping = FileUtils::MemMapFile("C:\\none.bin", 0, &view, &file, &error);
  EXPECT_EQ(mapping, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // The failure is reported as one event, ending in the error code 2 (ERROR_FILE_NOT_FOUND). The
  // successful mapping before it left no entry.
  EXPECT_EQ(gEvents, std::vector<std::string>{"1|C:\\none.bin|2"});

  WriteHostFile("C:\\empty.bin", "");
  // Windows can't map a file of zero length and reports ERROR_FILE_INVALID. The file had already
  // been found by then, yet its handle must not reach the caller.
  EXPECT_EQ(FileUtils::MemMapFile("C:\\empty.bin", 0, &view, &file, &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_FILE_INVALID);
  // 0xC0000006 is the exception raised when a page of a mapped file can't be read in, for instance
  // after a disk or network error. An ordinary access violation, 0xC0000005, must not be taken for
  // it.
  EXPECT_EQ(FileUtils::IsInPageError(0xC0000006), 1);
  EXPECT_EQ(FileUtils::IsInPageError(0xC0000005), 0);
}

TEST_F(FileUtilsTest, LockAndWriteTests) {
  WriteHostFile("C:\\free.txt", "x");
  WriteHostFile("C:\\held.txt", "x");
  SetLocked("C:\\held.txt");
  // A missing file is neither locked nor writable, so callers need the exists output to tell it
  // from a file that is held.
  const struct {
    const char* path;
    bool exists, locked, writable;
  } cases[] = {
      {"C:\\free.txt", true, false, true}, {"C:\\held.txt", true, true, false}, {"C:\\none.txt", false, false, false}};
  for (const auto& c : cases) {
    // Preset to the wrong answer, so that the call has to set it in each row.
    bool exists = !c.exists;
    EXPECT_EQ(FileUtils::IsFileLocked(c.path, exists), c.locked) << c.path;
    EXPECT_EQ(exists, c.exists) << c.path;
    EXPECT_EQ(FileUtils::IsFileWritable(c.path, exists), c.writable) << c.path;
  }
  // A handle opened only for reading, but with share mode 0, is enough to make the file count as
  // locked.
  HANDLE held = platform::CreateFile("C:\\free.txt", GENERIC_READ, 0, OPEN_EXISTING, 0);
  bool exists = false;
  EXPECT_TRUE(FileUtils::IsFileLocked("C:\\free.txt", exists));
  platform::CloseHandle(held);
  EXPECT_EQ(FileUtils::WriteToFile(INVALID_HANDLE_VALUE, nullptr, 0, nullptr), -1);
}

}  // namespace
