/*
 * Checks the platform layer's Windows-style file calls against a host file system whose names are
 * case-sensitive: path mapping, attributes, short names, sharing, handles and mapped views. Tests
 * prepare files through fixture helpers or direct host calls, act through platform functions, then
 * compare the result, the last error, or what the host now holds. Many are tables whose rows run
 * in order against one machine state, so an earlier row or step can set up what a later one needs.
 * The last error is read straight after the failing call, before another platform call can replace
 * it.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

// Adds nothing to the fixture; it gives this suite its name. The drive folder drive_ and helpers
// such as WriteHostFile, HostPath and SetLocked are inherited.
class FilesTest : public MachineFixture {};

// Existing levels come back in the host's own spelling, missing ones as typed. In the row with
// dots, "." is dropped and "x\.." cancels out although no x exists, which leaves Program
// Files\Tool.
TEST_F(FilesTest, WindowsPathsMapToTheDriveFolderWithoutRegardToCase) {
  WriteHostFile("C:\\Program Files\\Tool\\App.EXE", "x");
  const struct {
    const char* windows;
    std::string host;
  } cases[] = {
      {"C:\\Program Files\\Tool\\App.EXE", drive_ + "/Program Files/Tool/App.EXE"},
      {"c:\\PROGRAM FILES\\tool\\app.exe", drive_ + "/Program Files/Tool/App.EXE"},
      {"\\\\?\\C:\\program files\\Tool", drive_ + "/Program Files/Tool"},
      {"\\??\\c:\\Program Files\\.\\x\\..\\Tool", drive_ + "/Program Files/Tool"},
      {"C:\\Program Files\\New\\Name", drive_ + "/Program Files/New/Name"},  // missing levels as written
      {"C:\\", drive_},
      {"C:", drive_},
      {"Program Files\\tool", drive_ + "/Program Files/Tool"},  // against the current folder
      {"\\\\?\\UNC\\nobody\\x", ""},
  };
  for (const auto& c : cases) {
    std::string host;
    const bool mapped = platform::ToHostPath(c.windows, host);
    // An empty host column marks a path that must not map; the result text is compared only when
    // mapping succeeded.
    EXPECT_EQ(mapped, !c.host.empty()) << c.windows;
    if (mapped) {
      EXPECT_EQ(host, c.host) << c.windows;
    }
  }
}

// A walk resolves each folder once; the next path there must still find what a full
// resolution finds when the folder has changed in between.
TEST_F(FilesTest, AFolderResolvedBeforeIsResolvedAnewOnceItChanged) {
  WriteHostFile("C:\\Data\\a.txt", "first");
  std::string host;
  // This first call resolves Data, so that the later lookup has an earlier result it could wrongly
  // reuse.
  ASSERT_TRUE(platform::ToHostPath("C:\\Data\\a.txt", host));
  EXPECT_EQ(host, drive_ + "/Data/a.txt");
  // The rename goes straight to the host, past the platform calls, so the change can only be
  // noticed from the folder itself.
  std::filesystem::rename(drive_ + "/Data", drive_ + "/Old");
  WriteHostFile("C:\\DATA\\b.txt", "second");
  // Only DATA exists now. Reusing the earlier result for Data would give /Data/b.txt, a folder
  // that is gone.
  ASSERT_TRUE(platform::ToHostPath("C:\\Data\\b.txt", host));
  EXPECT_EQ(host, drive_ + "/DATA/b.txt");
  // And the exact name wins over a case twin whenever it exists.
  WriteHostFile("C:\\Data\\c.txt", "third");
  ASSERT_TRUE(platform::ToHostPath("C:\\Data\\c.txt", host));
  EXPECT_EQ(host, drive_ + "/Data/c.txt");
  // With both twins present, the other spelling must still reach its own folder, so neither twin
  // may simply win.
  ASSERT_TRUE(platform::ToHostPath("C:\\DATA\\b.txt", host));
  EXPECT_EQ(host, drive_ + "/DATA/b.txt");
}

// A path below an ancestor of the folder resolved last resolves from that ancestor; once a
// level of it has changed, the path is resolved again from its root.
TEST_F(FilesTest, PathsBelowAFolderResolvedBeforeResolveFromItUntilItChanged) {
  WriteHostFile("C:\\Top\\a\\deep\\one.txt", "1");
  WriteHostFile("C:\\Top\\b\\two.txt", "2");
  WriteHostFile("C:\\Top\\three.txt", "3");
  // The order of the rows matters: from a\deep to its cousin b, up to Top itself, across by a
  // differently cased name, back down, and last to a level that does not exist and is kept as
  // written.
  const struct {
    const char* path;
    const char* host;
  } cases[] = {
      {"C:\\Top\\a\\deep\\one.txt", "/Top/a/deep/one.txt"},
      {"C:\\Top\\b\\two.txt", "/Top/b/two.txt"},
      {"C:\\Top\\three.txt", "/Top/three.txt"},
      {"C:\\TOP\\B\\TWO.TXT", "/Top/b/two.txt"},
      {"C:\\Top\\a\\deep\\one.txt", "/Top/a/deep/one.txt"},
      {"C:\\Top\\a\\missing\\x.txt", "/Top/a/missing/x.txt"},
  };
  for (const auto& c : cases) {
    std::string host;
    ASSERT_TRUE(platform::ToHostPath(c.path, host)) << c.path;
    EXPECT_EQ(host, drive_ + c.host) << c.path;
  }
  std::string host;
  // Resolves a folder below Top once more, so that Top is among the levels just walked when it is
  // renamed away.
  ASSERT_TRUE(platform::ToHostPath("C:\\Top\\a\\deep\\one.txt", host));
  std::filesystem::rename(drive_ + "/Top", drive_ + "/Old");
  WriteHostFile("C:\\top\\b\\two.txt", "2");
  // The new folder is spelled "top". An answer built on the old ancestor would read
  // /Top/b/two.txt, which no longer exists.
  ASSERT_TRUE(platform::ToHostPath("C:\\Top\\b\\two.txt", host));
  EXPECT_EQ(host, drive_ + "/top/b/two.txt");
}

// A folder searched without regard to case keeps its listing while unchanged; a rename
// there is still seen. The folder must be a few seconds old for its listing to be kept.
TEST_F(FilesTest, AFolderSearchedBeforeIsSearchedAnewOnceItChanged) {
  WriteHostFile("C:\\Settled\\Name.txt", "x");
  // Lets the folder grow old enough for its listing to be kept. With a fresh folder the check
  // below would pass without a kept listing ever being involved.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::string host;
  ASSERT_TRUE(platform::ToHostPath("C:\\Settled\\NAME.TXT", host));
  EXPECT_EQ(host, drive_ + "/Settled/Name.txt");
  // Only the case of two letters changes, so the old and the new name both match NAME.TXT; a stale
  // listing would still answer Name.txt.
  std::filesystem::rename(host, drive_ + "/Settled/nAme.txt");
  ASSERT_TRUE(platform::ToHostPath("C:\\Settled\\NAME.TXT", host));
  EXPECT_EQ(host, drive_ + "/Settled/nAme.txt");
}

// Opening a pipe waits for a writer and a device reads without end: neither is opened.
TEST_F(FilesTest, PipesSocketsAndDevicesAreRefusedWithoutWaiting) {
  MakeHostFolder("C:\\dir");
  ASSERT_EQ(::mkfifo((drive_ + "/dir/pipe").c_str(), 0644), 0);
  // The device is reached through a link, so the kind of the link's target has to be judged, not
  // that of the link.
  std::filesystem::create_symlink("/dev/zero", drive_ + "/dir/zero");
  for (const char* path : {"C:\\dir\\pipe", "C:\\dir\\zero"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_EQ(platform::OpenFile(path, "rb"), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_CANT_ACCESS_FILE);
    // Append mode opens for writing, where a pipe would wait for a reader instead of a writer; it
    // has to be refused just as early.
    EXPECT_EQ(platform::OpenFile(path, "ab"), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_CANT_ACCESS_FILE);
  }
}

TEST_F(FilesTest, PathsThatNameNothingHereFail) {
  const struct {
    const char* windows;
    DWORD error;
  } cases[] = {
      {"Q:\\x", ERROR_INVALID_DRIVE},
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {"\\\\?\\relative\\x", ERROR_INVALID_NAME},
      {"", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    std::string host;
    EXPECT_FALSE(platform::ToHostPath(c.windows, host)) << c.windows;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.windows;
  }
}

// What a user types or a file chooser gives: host paths become the drive's, and one on
// no drive (also by climbing out of one) fails.
TEST_F(FilesTest, HostPathsGivenByUsersBecomeTheDrivePath) {
  // Dots and doubled slashes count before the drive is decided: "//Users/./x/../a.txt" ends as
  // Users\a.txt, while "/../outside.txt" starts with the drive's folder yet ends outside it. Text
  // already in Windows form, relative or not, comes back unchanged.
  const struct {
    std::string given;
    const char* machine;  // nullptr: refused
  } cases[] = {
      {drive_ + "/Users/a.txt", "C:\\Users\\a.txt"},
      {drive_ + "//Users/./x/../a.txt", "C:\\Users\\a.txt"},
      {drive_, "C:\\"},
      {"C:\\Users\\a.txt", "C:\\Users\\a.txt"},
      {"Users\\a.txt", "Users\\a.txt"},
      {drive_ + "/../outside.txt", nullptr},
      {"/nowhere/a.txt", nullptr},
  };
  for (const auto& c : cases) {
    std::string machine;
    const bool mapped = platform::MachinePathOf(c.given, machine);
    EXPECT_EQ(mapped, c.machine != nullptr) << c.given;
    if (c.machine != nullptr) {
      EXPECT_EQ(machine, c.machine) << c.given;
    } else {
      // A refused path must also leave a reason behind, the same one for climbing out of a drive
      // as for never having been on one.
      EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND) << c.given;
    }
  }
}

// What windows show: names as written, a host name with characters Windows names cannot
// hold given back whole, and nothing looked up (the file need not exist).
TEST_F(FilesTest, HostPathTextMapsByTextAlone) {
  std::string odd;
  // Takes the Windows form of the odd name from the platform itself, so the table checks the round
  // trip without spelling out how such characters are replaced.
  ASSERT_TRUE(platform::FromHostPath(drive_ + "/in/a:b?.txt", odd));
  // Unlike ToHostPath, case is never corrected: c:\data\\setup.exe gives /data/setup.exe, with
  // only the doubled separator folded. A letter with no drive and text that is no path come back
  // as they are.
  const struct {
    std::string windows;
    std::string shown;
  } cases[] = {
      {"C:\\Data\\Setup.EXE", drive_ + "/Data/Setup.EXE"},
      {"c:\\data\\\\setup.exe", drive_ + "/data/setup.exe"},
      {"\\\\?\\C:\\Data", drive_ + "/Data"},
      {"C:\\", drive_},
      {odd, drive_ + "/in/a:b?.txt"},
      {"Q:\\x", "Q:\\x"},
      {"System Memory", "System Memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HostPathText(c.windows), c.shown) << c.windows;
}

TEST_F(FilesTest, CreateDirectoryReportsWindowsErrors) {
  EXPECT_TRUE(platform::CreateDirectory("C:\\Logs"));
  // On the host LOGS and Logs could exist side by side; Windows rules make them one name, so the
  // second creation must collide.
  EXPECT_FALSE(platform::CreateDirectory("c:\\LOGS"));
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last level is created. A missing parent is reported as a missing path, whereas a
  // missing last name, as further below, is a missing file.
  EXPECT_FALSE(platform::CreateDirectory("C:\\Missing\\Sub"));
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(platform::GetFileAttributes("C:\\logs") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(platform::GetFileAttributes("C:\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, MoveReplacesOnlyWhenAsked) {
  WriteHostFile("C:\\a.txt", "new");
  WriteHostFile("C:\\b.txt", "old");
  // The refusal must leave both files as they were; the next move relies on a.txt still being
  // there with its new content.
  EXPECT_FALSE(platform::MoveFileEx("C:\\a.txt", "C:\\b.txt", 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(platform::MoveFileEx("C:\\A.TXT", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadHostFile("C:\\b.txt"), "new");
  EXPECT_FALSE(HostFileExists("C:\\a.txt"));
  EXPECT_FALSE(platform::DeleteFile("C:\\a.txt"));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(platform::DeleteFile("C:\\B.txt"));
}

TEST_F(FilesTest, OpenAppendAndSize) {
  // Each round opens, appends five bytes and closes, so the size is 3 x 5 = 15 only if no open
  // truncates the file.
  for (int i = 0; i < 3; ++i) {
    std::FILE* file = platform::OpenFile("C:\\log.txt", "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("12345", file);
    std::fclose(file);
  }
  std::uint64_t size = 0;
  ASSERT_TRUE(platform::GetFileSize("C:\\LOG.TXT", size));
  EXPECT_EQ(size, 15u);
  // Through a link: its target's size, not the link's own.
  std::filesystem::create_symlink("log.txt", drive_ + "/link.txt");
  // The link's own size would be 7, the length of its text "log.txt"; the expected 15 shows that
  // the link was followed.
  ASSERT_TRUE(platform::GetFileSize("C:\\link.txt", size));
  EXPECT_EQ(size, 15u);
  // Append mode may create a missing file but not its folder, so this fails with the error for a
  // missing path.
  EXPECT_EQ(platform::OpenFile("C:\\NoFolder\\log.txt", "ab"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, FullPathsResolveAgainstTheCurrentFolder) {
  MakeHostFolder("C:\\Work\\Sub");
  ASSERT_TRUE(platform::SetCurrentDirectory("c:\\work\\"));
  std::string current;
  // The final backslash is dropped and the case stays as given, which leaves the seven characters
  // of "c:\work".
  EXPECT_EQ(platform::GetCurrentDirectory(current), 7u);
  EXPECT_EQ(current, "c:\\work");
  const struct {
    const char* path;
    const char* full;
  } cases[] = {
      {"a\\b.txt", "c:\\work\\a\\b.txt"},
      {".\\a\\..\\b", "c:\\work\\b"},
      {"..\\..\\..\\x", "c:\\x"},
      {"\\x\\y", "c:\\x\\y"},
      {"C:x", "c:\\work\\x"},
      {"D:x", "D:\\x"},
      {"C:\\a\\\\b\\", "C:\\a\\b\\"},
      {"C:/a/b", "C:\\a\\b"},
      {"C:\\a\\b.\\c. ", "C:\\a\\b\\c"},
      {"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
  };
  for (const auto& c : cases) {
    std::string full;
    // The returned length counts UTF-16 units as Windows does, not the bytes of the string.
    EXPECT_EQ(platform::GetFullPathName(c.path, full), platform::Utf16Length(c.full)) << c.path;
    EXPECT_EQ(full, c.full) << c.path;
  }
  EXPECT_FALSE(platform::SetCurrentDirectory("C:\\missing"));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, SharesMapToTheirHostFolders) {
  AddShare("Server", "Data");
  WriteHostFile("\\\\Server\\Data\\Dir\\f.txt", "x");
  std::string host;
  ASSERT_TRUE(platform::ToHostPath("\\\\SERVER\\data\\dir\\F.TXT", host));
  EXPECT_EQ(host, HostPath("\\\\Server\\Data\\Dir\\f.txt"));
  ASSERT_TRUE(platform::ToHostPath("\\\\?\\UNC\\server\\data\\Dir", host));
  EXPECT_EQ(host, HostPath("\\\\Server\\Data\\Dir"));
  // A known server is not enough: the share must exist too, or the whole path counts as
  // unreachable.
  EXPECT_FALSE(platform::ToHostPath("\\\\server\\other\\x", host));
  EXPECT_EQ(platform::GetLastError(), ERROR_BAD_NETPATH);
}

TEST_F(FilesTest, ShortNamesAreFormedOnceKeptAndReachTheirFiles) {
  WriteHostFile("C:\\Program Files\\Long Application Name.exe", "x");
  // Both Program folders shorten to PROGRA, so they compete for the same numbers.
  MakeHostFolder("C:\\Program Data");
  WriteHostFile("C:\\SHORT.TXT", "x");
  std::string shortPath;
  // The long file name loses its spaces, is cut to LONGAP and gets ~1, eight characters in all.
  // The drive part keeps the case it was typed in.
  ASSERT_NE(platform::GetShortPathName("c:\\program files\\long application name.exe", shortPath), 0u);
  // Folders get their names in sorted order: "Program Data" before "Program Files".
  EXPECT_EQ(shortPath, "c:\\PROGRA~2\\LONGAP~1.EXE");
  ASSERT_NE(platform::GetShortPathName("C:\\Short.txt", shortPath), 0u);
  EXPECT_EQ(shortPath, "C:\\Short.txt");  // already an 8.3 name

  // A new folder that would take the same short name gets the next one, and the names
  // already given stay after the machine is opened again.
  MakeHostFolder("C:\\Program Zeta");
  // Opening the machine again means that the numbers given so far must come from what was kept,
  // not from memory.
  ReloadMachine();
  ASSERT_NE(platform::GetShortPathName("C:\\Program Zeta", shortPath), 0u);
  EXPECT_EQ(shortPath, "C:\\PROGRA~3");
  ASSERT_NE(platform::GetShortPathName("C:\\Program Data", shortPath), 0u);
  EXPECT_EQ(shortPath, "C:\\PROGRA~1");

  std::string longPath;
  // Expanding works for each level and without regard to case, and it returns the host's spelling
  // for both the folder and the file.
  ASSERT_NE(platform::GetLongPathName("C:\\progra~2\\LONGAP~1.EXE", longPath), 0u);
  EXPECT_EQ(longPath, "C:\\Program Files\\Long Application Name.exe");
  EXPECT_NE(platform::GetFileAttributes("C:\\PROGRA~2\\longap~1.exe"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(platform::GetLongPathName("C:\\PROGRA~9", longPath), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  // Here the parent is missing, so the error is the one for a path; PROGRA~9 above was itself the
  // missing name and gave the one for a file.
  EXPECT_EQ(platform::GetShortPathName("C:\\Missing\\x", shortPath), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, AttributesComeFromTheStoreAndTheHost) {
  WriteHostFile("C:\\f.txt", "x");
  // NORMAL stands for having no other attribute. Once some are set below, it no longer appears
  // among them.
  EXPECT_EQ(platform::GetFileAttributes("C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(platform::SetFileAttributes("C:\\F.TXT",
                                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(platform::GetFileAttributes("C:\\f.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  struct stat st;
  ASSERT_EQ(::stat(HostPath("C:\\f.txt").c_str(), &st), 0);
  // Read-only is mirrored in the host's mode: 0222 covers the write bits of owner, group and
  // others, and all three must be off.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(ReadHostFile("C:\\f.txt"), "x");  // the file itself is untouched

  // Read-only refuses writing and deleting, as Windows does even for its administrator.
  EXPECT_EQ(platform::CreateFile("C:\\f.txt", GENERIC_WRITE, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::DeleteFile("C:\\f.txt"));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);

  // Setting NORMAL clears everything, read-only included; without that the move and the deletion
  // below would be refused.
  ASSERT_TRUE(platform::SetFileAttributes("C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(platform::GetFileAttributes("C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  // ARCHIVE serves as a visible mark here: it must follow the file through the move to g.txt and
  // the copy to h.txt.
  ASSERT_TRUE(platform::SetFileAttributes("C:\\f.txt", FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(platform::MoveFileEx("C:\\f.txt", "C:\\g.txt", 0));
  EXPECT_EQ(platform::GetFileAttributes("C:\\g.txt"), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(platform::CopyFile("C:\\g.txt", "C:\\h.txt", TRUE));
  EXPECT_EQ(platform::GetFileAttributes("C:\\h.txt"), FILE_ATTRIBUTE_ARCHIVE);
  // Deleting must also drop what was stored for the path, or the new g.txt would inherit ARCHIVE.
  ASSERT_TRUE(platform::DeleteFile("C:\\g.txt"));
  WriteHostFile("C:\\g.txt", "new");  // a new file of the old name has none of them
  EXPECT_EQ(platform::GetFileAttributes("C:\\g.txt"), FILE_ATTRIBUTE_NORMAL);

  // A folder's move carries what is kept for everything below it.
  WriteHostFile("C:\\Dir\\Sub\\in.txt", "x");
  WriteHostFile("C:\\Dir0\\other.txt", "x");  // sorts right after "Dir/": not below it
  ASSERT_TRUE(platform::SetFileAttributes("C:\\Dir\\Sub\\in.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(platform::SetFileAttributes("C:\\Dir0\\other.txt", FILE_ATTRIBUTE_SYSTEM));
  // "0" is the character directly after "/", so Dir0 borders on the range below Dir/. A range one
  // step too wide would carry its SYSTEM attribute away with the move.
  ASSERT_TRUE(platform::MoveFileEx("C:\\Dir", "C:\\Moved", 0));
  EXPECT_EQ(platform::GetFileAttributes("C:\\Moved\\Sub\\in.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(platform::GetFileAttributes("C:\\Dir0\\other.txt"), FILE_ATTRIBUTE_SYSTEM);

  MakeHostFolder("C:\\Target");
  // A link to a folder reports itself as a folder and a reparse point at once.
  std::filesystem::create_directory_symlink(HostPath("C:\\Target"), HostPath("C:\\Junction"));
  EXPECT_EQ(platform::GetFileAttributes("C:\\junction"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(FilesTest, LockedFilesRefuseWriteAndDeleteButNotReading) {
  WriteHostFile("C:\\held.dat", "data");
  WriteHostFile("C:\\other.dat", "other");
  SetLocked("C:\\held.dat");
  // The share mode 7 allows reading, writing and deleting, so the refusal comes from the lock and
  // not from a strict share mode.
  EXPECT_EQ(platform::CreateFile("C:\\HELD.dat", GENERIC_READ | GENERIC_WRITE, 7, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(platform::DeleteFile("C:\\held.dat"));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(platform::MoveFileEx("C:\\held.dat", "C:\\moved.dat", 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  // The lock protects the file as a target too: replacing it would destroy its content just as
  // deleting would.
  EXPECT_FALSE(platform::MoveFileEx("C:\\other.dat", "C:\\held.dat", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  // FALSE permits overwriting, so it is the lock that refuses here and not the existing file.
  EXPECT_FALSE(platform::CopyFile("C:\\other.dat", "C:\\held.dat", FALSE));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(platform::OpenFile("C:\\held.dat", "ab"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);

  HANDLE file =
      platform::CreateFile("C:\\held.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(platform::ReadFile(file, buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "data");
  EXPECT_TRUE(platform::CloseHandle(file));
  // After all the refused calls the content must still be the original, which shows that none of
  // them truncated the file before failing.
  EXPECT_EQ(ReadHostFile("C:\\held.dat"), "data");
}

TEST_F(FilesTest, OpenHandlesShareAsTheirModesAllow) {
  WriteHostFile("C:\\f.txt", "x");
  HANDLE first = platform::CreateFile("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Sharing is judged both ways: the new handle's access against what the first one shares, and
  // the first one's access against what the new handle shares. The first handle reads and shares
  // only reading, so the writer in the last row fails although it shares both.
  const struct {
    DWORD access;
    DWORD share;
    bool opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, FILE_SHARE_WRITE, false},  // the first handle reads and this one does not share reading
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  for (const auto& c : cases) {
    // The other spelling must count as the same file, or the two handles would never conflict.
    HANDLE second = platform::CreateFile("c:\\F.TXT", c.access, c.share, OPEN_EXISTING, 0);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens) << c.access << " " << c.share;
    if (second != INVALID_HANDLE_VALUE) {
      // Closed at once, so that the next row meets only the first handle.
      platform::CloseHandle(second);
    } else {
      EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
    }
  }
  // The first handle did not share deletion, so the file can go only after that handle is closed.
  EXPECT_FALSE(platform::DeleteFile("C:\\f.txt"));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(platform::CloseHandle(first));
  EXPECT_FALSE(platform::CloseHandle(first));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(platform::DeleteFile("C:\\f.txt"));
}

TEST_F(FilesTest, HandlesReadWriteSeekAndCutFiles) {
  HANDLE file = platform::CreateFile("C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(file, "0123456789", 10, &written));
  EXPECT_EQ(written, 10u);
  LONGLONG position = 0;
  // The end is at 10, and 10 - 11 = -1 lies before the start of the file. The failed seek is
  // followed by one that lands at 10 - 4 = 6.
  EXPECT_FALSE(platform::SetFilePointerEx(file, -11, &position, FILE_END));
  EXPECT_EQ(platform::GetLastError(), ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(platform::SetFilePointerEx(file, -4, &position, FILE_END));
  EXPECT_EQ(position, 6);
  // Cuts the file at the current position, so the seek before it decides the new size: six bytes,
  // "012345".
  ASSERT_TRUE(platform::SetEndOfFile(file));
  LONGLONG size = 0;
  ASSERT_TRUE(platform::GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 6);
  EXPECT_TRUE(platform::FlushFileBuffers(file));
  platform::CloseHandle(file);
  EXPECT_EQ(ReadHostFile("C:\\f.bin"), "012345");
  EXPECT_EQ(platform::CreateFile("C:\\f.bin", GENERIC_READ, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(platform::CreateFile("C:\\none\\f.bin", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  MakeHostFolder("C:\\dir");
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS. The same path is refused here without the
  // flag and accepted below with it.
  EXPECT_EQ(platform::CreateFile("C:\\dir", GENERIC_READ, 7, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  HANDLE folder = platform::CreateFile("C:\\dir", GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(folder, INVALID_HANDLE_VALUE);
  platform::CloseHandle(folder);
}

TEST_F(FilesTest, SizesBeyondFourGigabytesAreReportedWhole) {
  // 5 GiB + 7 is 0x140000007: the high half is 1 and the low half 0x40000007, so a size cut to 32
  // bits would show up as about 1 GiB.
  constexpr std::uint64_t kSize = (5ull << 30) + 7;
  // A sparse file takes hardly any disk space for its size, and its unwritten bytes read as zero,
  // which the view's comparison below relies on.
  MakeSparseFile("C:\\big.vhd", kSize);
  std::uint64_t size = 0;
  ASSERT_TRUE(platform::GetFileSize("C:\\big.vhd", size));
  EXPECT_EQ(size, kSize);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(platform::GetFileAttributesEx("C:\\big.vhd", &data));
  // The high half is widened before the shift; a 32-bit value cannot be shifted by 32.
  EXPECT_EQ((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, kSize);
  HANDLE file = platform::CreateFile("C:\\big.vhd", GENERIC_READ, 7, OPEN_EXISTING, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LONGLONG handleSize = 0;
  ASSERT_TRUE(platform::GetFileSizeEx(file, &handleSize));
  EXPECT_EQ(static_cast<std::uint64_t>(handleSize), kSize);
  // A view past 4 GiB reads the file there.
  HANDLE mapping = platform::CreateFileMapping(file, PAGE_READONLY, 0, 0);
  ASSERT_NE(mapping, nullptr);
  // High 1 and low 0x40000000 make the offset 5 GiB exactly, a valid alignment, and the seven
  // bytes asked for are the last ones of the file.
  const void* view = platform::MapViewOfFile(mapping, FILE_MAP_READ, 1, 0x40000000, 7);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "\0\0\0\0\0\0\0", 7), 0);
  EXPECT_TRUE(platform::UnmapViewOfFile(view));
  platform::CloseHandle(mapping);
  platform::CloseHandle(file);
}

TEST_F(FilesTest, MappedViewsShowTheFileAndOutliveItsHandle) {
  std::string content(3u << 20, 'a');  // large enough to be mapped rather than read
  // The mark sits past 2 MiB, so a view that showed only the start of the file, or a repeated part
  // of it, would fail the comparison.
  content[(2u << 20) + 5] = 'Z';
  WriteHostFile("C:\\m.bin", content);
  WriteHostFile("C:\\small.bin", "small");
  WriteHostFile("C:\\empty.bin", "");
  for (const char* name : {"C:\\m.bin", "C:\\small.bin"}) {
    HANDLE file = platform::CreateFile(name, GENERIC_READ, 7, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = platform::CreateFileMapping(file, PAGE_READONLY, 0, 0);
    ASSERT_NE(mapping, nullptr);
    // The mapping has to keep the content reachable by itself: the file handle is closed before
    // the first view is made.
    platform::CloseHandle(file);
    // A length of 0 asks for everything from the offset to the end of the file.
    const auto* view = static_cast<const char*>(platform::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr) << name;
    const std::string expected = ReadHostFile(name);
    EXPECT_EQ(std::string(view, expected.size()), expected) << name;
    // View offsets must be multiples of the 64 KiB allocation granularity, and 100 is not, even
    // for the small file.
    EXPECT_EQ(platform::MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 1), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_MAPPED_ALIGNMENT);
    EXPECT_TRUE(platform::UnmapViewOfFile(view));
    // A view can be released once; after that its address is no longer known as a view.
    EXPECT_FALSE(platform::UnmapViewOfFile(view));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_ADDRESS);
    platform::CloseHandle(mapping);
  }
  // An empty file gives a mapping of size 0 nothing to cover. Asking for 10 bytes fails
  // differently, because a read-only mapping cannot grow the file.
  HANDLE empty = platform::CreateFile("C:\\empty.bin", GENERIC_READ, 7, OPEN_EXISTING, 0);
  EXPECT_EQ(platform::CreateFileMapping(empty, PAGE_READONLY, 0, 0), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_INVALID);
  EXPECT_EQ(platform::CreateFileMapping(empty, PAGE_READONLY, 0, 10), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  platform::CloseHandle(empty);
}

TEST_F(FilesTest, InjectedFaultsFailTheirOperationOnly) {
  WriteHostFile("C:\\a.txt", "a");
  WriteHostFile("C:\\b.txt", "b");
  // The fault is tied to one operation and one path. It must fire for A.txt in another case, but
  // neither for moving b.txt nor for copying a.txt.
  InjectFault("MoveFileEx", "C:\\a.txt", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::MoveFileEx("C:\\A.txt", "C:\\c.txt", 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(platform::MoveFileEx("C:\\b.txt", "C:\\c.txt", 0));
  EXPECT_TRUE(platform::CopyFile("C:\\a.txt", "C:\\d.txt", TRUE));
}

}  // namespace
