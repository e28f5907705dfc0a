#include "platform/find.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class FindTest : public MachineFixture {
 protected:
  // Every entry of a search, in order, or the error it failed with.
  static std::vector<WIN32_FIND_DATA> List(const std::string& pattern, DWORD* error = nullptr) {
    std::vector<WIN32_FIND_DATA> entries;
    WIN32_FIND_DATA data;
    HANDLE find = platform::FindFirstFile(pattern, &data);
    if (error) *error = find == INVALID_HANDLE_VALUE ? platform::GetLastError() : ERROR_SUCCESS;
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
      entries.push_back(data);
    } while (platform::FindNextFile(find, &data));
    EXPECT_EQ(platform::GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(platform::FindClose(find));
    return entries;
  }
  static std::vector<std::string> Names(const std::string& pattern) {
    std::vector<std::string> names;
    for (const WIN32_FIND_DATA& entry : List(pattern)) names.push_back(entry.cFileName);
    return names;
  }
};

TEST(FindPatternTest, WindowsRulesForWildcards) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything.txt", true},
      {"*", ".", true},
      {"*.*", "noext", true},  // "*.*" is everything
      {"*.*", "..", true},
      {"*.txt", "a.TXT", true},  // ASCII case folded
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "txt", false},
      {"*.lnk", "sub", false},
      {"*.lnk", "x.lnk", true},
      {"name.*", "name", true},  // a dot before a final star may match nothing
      {"name.*", "name.c", true},
      {"name.*", "names", false},
      {"*.", "readme", true},  // names without an extension
      {"*.", "read.me", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"??.txt", "a.txt", true},  // "?" before a dot may match nothing
      {"a?", "a", true},          // and so may one at the end
      {"a?c", "ac", false},
      {"QR{*}*.xml", "QR{1A2B}history.xml", true},
      {"QR{*}*.xml", ".", false},
      {"QR{*}*.xml", "QR{1}.txt", false},
      {"exact.txt", "EXACT.TXT", true},
      {"exact.txt", "exact.txt2", false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},   // one character, not one byte
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false},  // only ASCII letters fold
      {"***********************a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::MatchesFindPattern(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST_F(FindTest, DotsFirstThenNamesInIndexOrderWithShortNamesAndAttributes) {
  WriteHostFile("C:\\dir\\beta.txt", "12345");
  WriteHostFile("C:\\dir\\Alpha Long Name.txt", "x");
  WriteHostFile("C:\\dir\\hidden.sys", "");
  MakeHostFolder("C:\\dir\\Sub");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\dir\\hidden.sys", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  const std::vector<WIN32_FIND_DATA> entries = List("C:\\dir\\*");
  ASSERT_EQ(entries.size(), 6u);
  const struct {
    const char* name;
    const char* shortName;
    DWORD attributes;
    DWORD size;
  } expected[] = {
      {".", "", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"..", "", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"Alpha Long Name.txt", "ALPHAL~1.TXT", FILE_ATTRIBUTE_NORMAL, 1},
      {"beta.txt", "", FILE_ATTRIBUTE_NORMAL, 5},
      {"hidden.sys", "", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 0},
      {"Sub", "", FILE_ATTRIBUTE_DIRECTORY, 0},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].cFileName, expected[i].name);
    EXPECT_EQ(entries[i].cAlternateFileName, expected[i].shortName) << expected[i].name;
    EXPECT_EQ(entries[i].dwFileAttributes, expected[i].attributes) << expected[i].name;
    EXPECT_EQ(entries[i].nFileSizeLow, expected[i].size) << expected[i].name;
    EXPECT_EQ(entries[i].nFileSizeHigh, 0u);
    EXPECT_NE(entries[i].ftLastWriteTime.dwHighDateTime, 0u);
  }
  // The short name reported is the one the path layer knows.
  std::string shortPath;
  ASSERT_NE(platform::GetShortPathName("C:\\dir\\Alpha Long Name.txt", shortPath), 0u);
  EXPECT_EQ(shortPath, "C:\\dir\\ALPHAL~1.TXT");
}

// A listing computes the short names it shows and keeps none (a scan that reads writes
// nothing); a name handed out by GetShortPathName is kept and stays when the folder changes.
TEST_F(FindTest, ListingsComputeShortNamesAndOnlyNamesHandedOutAreKept) {
  for (const char* name : {"Long Name One.txt", "Long Name Two.txt", "Long Name Zed.txt"})
    WriteHostFile(std::string("C:\\dir\\") + name, "");
  const auto shortNames = [] {
    std::map<std::string, std::string> names;
    for (const WIN32_FIND_DATA& entry : List("C:\\dir\\*.txt")) names[entry.cFileName] = entry.cAlternateFileName;
    return names;
  };
  EXPECT_EQ(shortNames(), (std::map<std::string, std::string>{{"Long Name One.txt", "LONGNA~1.TXT"},
                                                              {"Long Name Two.txt", "LONGNA~2.TXT"},
                                                              {"Long Name Zed.txt", "LONGNA~3.TXT"}}));
  std::string path;
  ASSERT_NE(platform::GetLongPathName("C:\\dir\\longna~3.txt", path), 0u);
  EXPECT_EQ(path, "C:\\dir\\Long Name Zed.txt");
  ASSERT_NE(platform::GetShortPathName("C:\\dir\\Long Name Two.txt", path), 0u);
  EXPECT_EQ(path, "C:\\dir\\LONGNA~2.TXT");

  // A name sorted first takes the first free name: the names only computed move on, the
  // one handed out stays, also for a machine opened again.
  WriteHostFile("C:\\dir\\Long Name A.txt", "");
  ReloadMachine();
  const std::map<std::string, std::string> expected{{"Long Name A.txt", "LONGNA~1.TXT"},
                                                    {"Long Name One.txt", "LONGNA~3.TXT"},
                                                    {"Long Name Two.txt", "LONGNA~2.TXT"},
                                                    {"Long Name Zed.txt", "LONGNA~4.TXT"}};
  EXPECT_EQ(shortNames(), expected);
  for (const auto& [name, shortName] : expected) {
    ASSERT_NE(platform::GetLongPathName("C:\\dir\\" + shortName, path), 0u) << shortName;
    EXPECT_EQ(path, "C:\\dir\\" + name);
  }
  EXPECT_EQ(platform::GetLongPathName("C:\\dir\\LONGNA~5.TXT", path), 0u);
}

// The file a listing has just handed out is known by the listing's look, under its exact
// path only, and only until the listing moves on.
TEST_F(FindTest, TheFileJustListedIsKnownWithoutALookOfItsOwn) {
  WriteHostFile("C:\\list\\a.txt", "12345");
  MakeHostFolder("C:\\list\\b");
  ASSERT_EQ(::link(HostPath("C:\\list\\a.txt").c_str(), HostPath("C:\\list\\c.txt").c_str()), 0);
  WIN32_FIND_DATA data;
  platform::FileIdentity identity;
  HANDLE find = platform::FindFirstFile("C:\\list\\*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  ASSERT_EQ(data.cFileName, "a.txt");
  ASSERT_TRUE(platform::GetListedFileIdentity("C:\\list\\a.txt", identity));
  EXPECT_EQ(identity.size, 5u);
  EXPECT_EQ(identity.links, 2u);
  struct stat st;
  ASSERT_EQ(::stat(HostPath("C:\\list\\a.txt").c_str(), &st), 0);
  EXPECT_EQ(identity.fileIndex, static_cast<std::uint64_t>(st.st_ino));
  for (const char* other : {"C:\\list\\A.TXT", "C:\\list\\c.txt", "C:\\list\\b", "C:\\list"})
    EXPECT_FALSE(platform::GetListedFileIdentity(other, identity)) << other;
  ASSERT_TRUE(platform::FindNextFile(find, &data));
  EXPECT_FALSE(platform::GetListedFileIdentity("C:\\list\\a.txt", identity));
  EXPECT_TRUE(platform::GetListedFileIdentity("C:\\list\\c.txt", identity));
  EXPECT_FALSE(platform::FindNextFile(find, &data));
  EXPECT_FALSE(platform::GetListedFileIdentity("C:\\list\\c.txt", identity));
  EXPECT_TRUE(platform::FindClose(find));
  // A folder listed is no file.
  find = platform::FindFirstFile("C:\\list\\b", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::GetListedFileIdentity("C:\\list\\b", identity));
  EXPECT_TRUE(platform::FindClose(find));
}

TEST_F(FindTest, PatternMatchesTheLongOrTheShortName) {
  WriteHostFile("C:\\web\\page.html", "");
  WriteHostFile("C:\\web\\other.htm", "");
  WriteHostFile("C:\\web\\notes.txt", "");
  EXPECT_EQ(Names("C:\\web\\*.htm"), (std::vector<std::string>{"other.htm", "page.html"}));  // PAGE~1.HTM
  EXPECT_EQ(Names("C:\\web\\page~1.htm"), (std::vector<std::string>{"page.html"}));
  EXPECT_EQ(Names("c:\\WEB\\NOTES.TXT"), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(Names("C:\\web\\*.*").size(), 5u);
  EXPECT_EQ(Names("C:\\web\\n*"), (std::vector<std::string>{"notes.txt"}));  // no dots: they do not match
}

TEST_F(FindTest, RootsHaveNoDotEntries) {
  WriteHostFile("C:\\a.txt", "");
  EXPECT_EQ(Names("C:\\*"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Names("\\\\?\\C:\\*"), (std::vector<std::string>{"a.txt"}));
  AddShare("server", "share");
  WriteHostFile("\\\\server\\share\\b.txt", "");
  EXPECT_EQ(Names("\\\\server\\share\\*"), (std::vector<std::string>{"b.txt"}));
}

// Names of one start take their candidates in turn, each the first that nothing took
// before it: names that are themselves short names (one past the nine with a single
// digit) are passed over.
TEST_F(FindTest, ManyNamesOfOneStartTakeTheFirstFreeCandidatesInTurn) {
  constexpr int kNames = 150;
  for (int i = 0; i < kNames; ++i) WriteHostFile("C:\\tools\\Long Name " + std::to_string(1000 + i) + ".txt", "");
  WriteHostFile("C:\\tools\\LONGNA~2.TXT", "");
  WriteHostFile("C:\\tools\\LONGN~12.TXT", "");
  std::map<std::string, std::string> expected;
  int n = 0;
  for (int i = 0; i < kNames; ++i) {
    do ++n;
    while (n == 2 || n == 12);
    const std::string tail = "~" + std::to_string(n);
    expected["Long Name " + std::to_string(1000 + i) + ".txt"] =
        std::string("LONGNA").substr(0, 8 - tail.size()) + tail + ".TXT";
  }
  std::map<std::string, std::string> shortNames;
  for (const WIN32_FIND_DATA& entry : List("C:\\tools\\Long Name*"))
    shortNames[entry.cFileName] = entry.cAlternateFileName;
  EXPECT_EQ(shortNames, expected);
}

// Processes that share a large folder each list their own runs of it, bounded by names:
// together every name once, in order, with short names formed over the whole folder;
// the dots go to every share, other folders and other patterns stay whole, and a bound
// that names no entry (one gone since the runs were chosen) still parts the names.
TEST_F(FindTest, ASharedFolderShowsEachShareItsOwnRunOfEntries) {
  std::vector<std::string> all;
  for (int i = 0; i < 7; ++i) {
    all.push_back("Long Name " + std::to_string(i) + ".txt");
    WriteHostFile("C:\\big\\" + all.back(), "x");
  }
  WriteHostFile("C:\\other\\a.txt", "");
  std::vector<std::string> wholeShortNames;
  for (const WIN32_FIND_DATA& entry : List("C:\\big\\*")) wholeShortNames.push_back(entry.cAlternateFileName);
  wholeShortNames.erase(wholeShortNames.begin(), wholeShortNames.begin() + 2);
  struct Share {
    const char* folder;               // as the share names it
    std::vector<std::string> starts;  // where each run after the first begins
    std::size_t empty;                // runs that hold nothing
  };
  const Share shares[] = {
      {"C:\\big", {"Long Name 3.txt"}, 0},
      {"C:\\big\\", {"long name 2.txt", "Long Name 5.txt"}, 0},  // without regard to case
      {"C:\\big", {"Long Name 0.txt", "Long Name 3.txt"}, 1},    // the first run holds nothing
      {"C:\\big", {"Long Name 2a", "zz"}, 1},                    // bounds between names and past the last
  };
  for (const Share& share : shares) {
    std::vector<std::string> together, shortNames;
    std::size_t empty = 0;
    for (std::size_t run = 0; run <= share.starts.size(); ++run) {
      platform::SetListingShare(share.folder, run == 0 ? "" : share.starts[run - 1],
                                run == share.starts.size() ? "" : share.starts[run]);
      const std::vector<WIN32_FIND_DATA> entries = List("C:\\big\\*.*");
      ASSERT_GE(entries.size(), 2u) << share.folder << " " << run;
      EXPECT_EQ(entries[0].cFileName, ".");
      EXPECT_EQ(entries[1].cFileName, "..");
      if (entries.size() == 2) ++empty;
      for (std::size_t i = 2; i < entries.size(); ++i) {
        together.push_back(entries[i].cFileName);
        shortNames.push_back(entries[i].cAlternateFileName);
      }
      EXPECT_EQ(Names("C:\\other\\*"), (std::vector<std::string>{".", "..", "a.txt"}));
      EXPECT_EQ(Names("C:\\big\\Long Name 3.txt"), (std::vector<std::string>{"Long Name 3.txt"}));
    }
    EXPECT_EQ(together, all) << share.folder << " " << share.starts.size();
    EXPECT_EQ(shortNames, wholeShortNames);
    EXPECT_EQ(empty, share.empty) << share.folder;
  }
  platform::SetListingShare("", "", "");
  EXPECT_EQ(Names("C:\\big\\*").size(), all.size() + 2);
}

TEST_F(FindTest, FailuresSayWhy) {
  WriteHostFile("C:\\dir\\file.txt", "");
  InjectFault("FindFirstFile", "C:\\denied", ERROR_ACCESS_DENIED);
  MakeHostFolder("C:\\denied");
  const struct {
    const char* pattern;
    DWORD error;
  } cases[] = {
      {"C:\\dir\\*.exe", ERROR_FILE_NOT_FOUND},  {"C:\\dir\\", ERROR_FILE_NOT_FOUND},
      {"C:\\missing\\*", ERROR_PATH_NOT_FOUND},  {"C:\\missing\\deeper\\*", ERROR_PATH_NOT_FOUND},
      {"C:\\dir\\file.txt\\*", ERROR_DIRECTORY}, {"C:\\d*\\*", ERROR_INVALID_NAME},
      {"C:\\denied\\*", ERROR_ACCESS_DENIED},    {"Q:\\*", ERROR_INVALID_DRIVE},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_TRUE(List(c.pattern, &error).empty()) << c.pattern;
    EXPECT_EQ(error, c.error) << c.pattern;
  }
  WIN32_FIND_DATA data;
  EXPECT_FALSE(platform::FindNextFile(INVALID_HANDLE_VALUE, &data));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE find = platform::FindFirstFile("C:\\dir\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::FindClose(find));
  EXPECT_FALSE(platform::FindClose(find));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, SymbolicLinksAreReparsePointsAndFolderLinksJunctions) {
  WriteHostFile("C:\\target\\inside.txt", "");
  WriteHostFile("C:\\file.txt", "abc");
  MakeJunction("C:\\dir\\junction", "C:\\target");
  MakeJunction("C:\\dir\\link.txt", "C:\\file.txt");
  const std::vector<WIN32_FIND_DATA> entries = List("C:\\dir\\*");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].cFileName, "junction");
  EXPECT_EQ(entries[2].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(entries[2].dwReserved0, IO_REPARSE_TAG_MOUNT_POINT);
  EXPECT_EQ(entries[3].cFileName, "link.txt");
  EXPECT_EQ(entries[3].dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(entries[3].dwReserved0, IO_REPARSE_TAG_SYMLINK);
  EXPECT_EQ(platform::GetFileAttributes("C:\\dir\\junction"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // Listing through the junction shows the target's entries.
  EXPECT_EQ(Names("C:\\dir\\junction\\*.txt"), (std::vector<std::string>{"inside.txt"}));
}

TEST_F(FindTest, EntriesGoneSinceTheSearchBeganArePassedOver) {
  WriteHostFile("C:\\dir\\a.txt", "");
  WriteHostFile("C:\\dir\\b.txt", "");
  WriteHostFile("C:\\dir\\c.txt", "");
  std::ofstream(drive_ + "/dir/x\\y.txt") << "";  // listed by its Windows form
  WIN32_FIND_DATA data;
  HANDLE find = platform::FindFirstFile("C:\\dir\\*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.cFileName, "a.txt");
  ASSERT_TRUE(platform::DeleteFile("C:\\dir\\a.txt"));
  ASSERT_TRUE(platform::DeleteFile("C:\\dir\\b.txt"));
  ASSERT_TRUE(platform::FindNextFile(find, &data));
  EXPECT_EQ(data.cFileName, "c.txt");
  ASSERT_TRUE(platform::FindNextFile(find, &data));
  EXPECT_EQ(data.cFileName, "x\xEF\x81\x9Cy.txt");
  EXPECT_FALSE(platform::FindNextFile(find, &data));
  EXPECT_EQ(platform::GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(platform::FindClose(find));
}

// A file can not hide by depth: past the host's path limit, folders are reached through
// handles, and a link there is not followed.
TEST_F(FindTest, EntriesPastTheHostPathLimitAreReached) {
  WriteHostFile("C:\\top.txt", "top");
  const std::string name(200, 'd');
  std::vector<int> levels{::open(drive_.c_str(), O_RDONLY | O_DIRECTORY)};
  std::string folder = "C:";
  while (drive_.size() + folder.size() < PATH_MAX + 200u) {
    ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(levels.back(), 0);
    folder += "\\" + name;
  }
  const int file = ::openat(levels.back(), "x.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ASSERT_EQ(::symlinkat(drive_.c_str(), levels.back(), "up"), 0);

  EXPECT_EQ(Names(folder + "\\*"), (std::vector<std::string>{".", "..", "up", "x.txt"}));
  EXPECT_NE(platform::GetFileAttributes(folder + "\\x.txt"), INVALID_FILE_ATTRIBUTES);
  HANDLE opened = platform::CreateFile(folder + "\\x.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << platform::GetLastError();
  char bytes[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(platform::ReadFile(opened, bytes, sizeof bytes, &read));
  EXPECT_EQ(std::string(bytes, read), "deep");
  platform::CloseHandle(opened);
  EXPECT_EQ(platform::GetFileAttributes(folder + "\\up\\top.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);

  // The tree goes bottom up: the fixture's removal names paths.
  ::unlinkat(levels.back(), "x.txt", 0);
  ::unlinkat(levels.back(), "up", 0);
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    ::close(levels[i]);
    ::unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  ::close(levels[0]);
}

// The walks pass these over unopened; a pipe once held a whole scan in its open.
TEST_F(FindTest, SpecialFilesAndLinksToNothingAreMarked) {
  WriteHostFile("C:\\dir\\file.txt", "abc");
  ASSERT_EQ(::mkfifo((drive_ + "/dir/pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(drive_ + "/dir/pipe", drive_ + "/dir/to-pipe");
  std::filesystem::create_symlink(drive_ + "/dir/gone", drive_ + "/dir/dangling");
  std::map<std::string, HostEntryKind> kinds;
  for (const WIN32_FIND_DATA& entry : List("C:\\dir\\*")) kinds[entry.cFileName] = entry.hostKind;
  const std::map<std::string, HostEntryKind> expected = {
      {".", HostEntryKind::Ordinary},        {"..", HostEntryKind::Ordinary},  {"dangling", HostEntryKind::Dangling},
      {"file.txt", HostEntryKind::Ordinary}, {"pipe", HostEntryKind::Special}, {"to-pipe", HostEntryKind::Special},
  };
  EXPECT_EQ(kinds, expected);
}

// A full scan of a drive over the host's root never walks /proc or /sys: endless views of
// the running system, no user's files.
TEST_F(FindTest, TheKernelsOwnFileSystemsAreMarked) {
  std::ofstream(root_ + "/drives", std::ios::app) << "R: /\n";
  ReloadMachine();
  std::map<std::string, HostEntryKind> kinds;
  for (const WIN32_FIND_DATA& entry : List("R:\\*")) kinds[entry.cFileName] = entry.hostKind;
  ASSERT_EQ(kinds.count("proc"), 1u);
  EXPECT_EQ(kinds["proc"], HostEntryKind::KernelFileSystem);
  if (kinds.count("sys") == 1) {
    EXPECT_EQ(kinds["sys"], HostEntryKind::KernelFileSystem);
  }
  ASSERT_EQ(kinds.count("usr"), 1u);
  EXPECT_EQ(kinds["usr"], HostEntryKind::Ordinary);
}

// The entry a listing just handed out is not looked at again when the caller opens it to
// read, and is opened in the folder listed: a file swapped for a link since is then not
// followed, however it is opened, nor a folder swapped for one. What the caller itself
// changes after the listing is seen as it is.
TEST_F(FindTest, AListedFileIsOpenedAsListedAndTheCallersOwnChangesSeen) {
  WriteHostFile("C:\\secret.txt", "secret");
  WriteHostFile("C:\\other\\a.txt", "secret");
  WriteHostFile("C:\\dir\\a.txt", "abc");
  WIN32_FIND_DATA data;
  HANDLE find = platform::FindFirstFile("C:\\dir\\a.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::filesystem::rename(drive_ + "/dir", drive_ + "/moved");
  std::filesystem::create_directory_symlink(drive_ + "/other", drive_ + "/dir");
  HANDLE opened = platform::CreateFile("C:\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << platform::GetLastError();
  char bytes[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(platform::ReadFile(opened, bytes, sizeof bytes, &read));
  EXPECT_EQ(std::string(bytes, read), "abc");
  platform::CloseHandle(opened);
  std::filesystem::remove(drive_ + "/dir");
  std::filesystem::rename(drive_ + "/moved", drive_ + "/dir");

  std::filesystem::remove(drive_ + "/dir/a.txt");
  std::filesystem::create_symlink(drive_ + "/secret.txt", drive_ + "/dir/a.txt");
  opened = platform::CreateFile("C:\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  if (opened != INVALID_HANDLE_VALUE) platform::CloseHandle(opened);
  std::FILE* file = platform::OpenFile("C:\\dir\\a.txt", "rb");
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
  EXPECT_TRUE(platform::FindClose(find));
  // Once the listing is closed, the path is looked at again: the link is what is there.
  std::uint64_t size = 0;
  EXPECT_TRUE(platform::GetFileSize("C:\\dir\\a.txt", size));
  EXPECT_EQ(size, 6u);

  WriteHostFile("C:\\dir\\b.txt", "abc");
  find = platform::FindFirstFile("C:\\dir\\b.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(platform::DeleteFile("C:\\dir\\b.txt"));
  opened = platform::CreateFile("C:\\dir\\b.txt", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << platform::GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(platform::WriteFile(opened, "abcde", 5, &written));
  platform::CloseHandle(opened);
  EXPECT_TRUE(platform::GetFileSize("C:\\dir\\b.txt", size));
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(platform::SetFileAttributes("C:\\dir\\b.txt", FILE_ATTRIBUTE_READONLY));
  opened = platform::CreateFile("C:\\dir\\b.txt", GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  if (opened != INVALID_HANDLE_VALUE) platform::CloseHandle(opened);
  EXPECT_TRUE(platform::FindClose(find));
}

// The store is asked once for the folder: its rows for deeper entries must not leak up.
TEST_F(FindTest, StoreAttributesAndStreamsAreThoseOfEachEntryItself) {
  WriteHostFile("C:\\dir\\plain.txt", "");
  WriteHostFile("C:\\dir\\hidden.txt", "");
  WriteHostFile("C:\\dir\\streamed.txt", "");
  WriteHostFile("C:\\dir\\sub\\deep.txt", "");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\dir\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(platform::SetFileAttributes("C:\\dir\\sub\\deep.txt", FILE_ATTRIBUTE_SYSTEM));
  AddStream("C:\\dir\\streamed.txt", "s", "x");
  AddStream("C:\\dir\\sub\\deep.txt", "s", "x");
  AddStream("C:\\dirty.txt", "s", "x");  // shares the folder's name as a prefix
  struct Seen {
    DWORD attributes;
    bool streams;
    bool operator==(const Seen&) const = default;
  };
  std::map<std::string, Seen> seen;
  for (const WIN32_FIND_DATA& entry : List("C:\\dir\\*")) {
    if (entry.cFileName != "." && entry.cFileName != "..")
      seen[entry.cFileName] = {entry.dwFileAttributes, entry.mayHaveStreams};
  }
  const std::map<std::string, Seen> expected = {
      {"hidden.txt", {FILE_ATTRIBUTE_HIDDEN, false}},
      {"plain.txt", {FILE_ATTRIBUTE_NORMAL, false}},
      {"streamed.txt", {FILE_ATTRIBUTE_NORMAL, true}},
      {"sub", {FILE_ATTRIBUTE_DIRECTORY, false}},
  };
  EXPECT_EQ(seen, expected);
}

// "." and ".." carry what the store keeps for the folder and its parent, read with the
// folder's entries.
TEST_F(FindTest, DotsCarryTheFolderAndParentAttributes) {
  WriteHostFile("C:\\top\\dir\\a.txt", "");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\top", FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(platform::SetFileAttributes("C:\\top\\dir", FILE_ATTRIBUTE_HIDDEN));
  const std::vector<WIN32_FIND_DATA> entries = List("C:\\top\\dir\\*");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].cFileName, ".");
  EXPECT_EQ(entries[0].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(entries[1].cFileName, "..");
  EXPECT_EQ(entries[1].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(entries[2].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
}

// A folder the walk has just listed is opened from the listing's handle: a link put in its
// place since is not followed, and its attributes are the listing's until the caller
// changes something itself.
TEST_F(FindTest, AListedFolderIsOpenedAsListedAndTheCallersOwnChangesSeen) {
  WriteHostFile("C:\\dir\\sub\\inner.txt", "");
  WriteHostFile("C:\\other\\secret.txt", "");
  const auto listUntil = [](const std::string& pattern, const std::string& name, WIN32_FIND_DATA& data) {
    HANDLE find = platform::FindFirstFile(pattern, &data);
    while (find != INVALID_HANDLE_VALUE && data.cFileName != name) {
      if (!platform::FindNextFile(find, &data)) {
        platform::FindClose(find);
        return INVALID_HANDLE_VALUE;
      }
    }
    return find;
  };
  WIN32_FIND_DATA data;
  HANDLE find = listUntil("C:\\dir\\*", "sub", data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names("C:\\dir\\sub\\*"), (std::vector<std::string>{".", "..", "inner.txt"}));
  EXPECT_TRUE(platform::FindClose(find));

  find = listUntil("C:\\dir\\*", "sub", data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::filesystem::rename(drive_ + "/dir/sub", drive_ + "/dir/moved");
  std::filesystem::create_directory_symlink(drive_ + "/other", drive_ + "/dir/sub");
  EXPECT_EQ(platform::GetFileAttributes("C:\\dir\\sub"), FILE_ATTRIBUTE_DIRECTORY);
  DWORD error = ERROR_SUCCESS;
  EXPECT_TRUE(List("C:\\dir\\sub\\*", &error).empty());
  EXPECT_EQ(error, ERROR_STOPPED_ON_SYMLINK);
  EXPECT_TRUE(platform::FindClose(find));
  // Once the listing is closed, the path is looked at again: the junction is what is there.
  EXPECT_EQ(platform::GetFileAttributes("C:\\dir\\sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  std::filesystem::remove(drive_ + "/dir/sub");
  std::filesystem::rename(drive_ + "/dir/moved", drive_ + "/dir/sub");

  find = listUntil("C:\\dir\\*", "sub", data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(platform::SetFileAttributes("C:\\dir\\sub", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(platform::GetFileAttributes("C:\\dir\\sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(platform::DeleteFile("C:\\dir\\sub\\inner.txt"));
  ASSERT_TRUE(platform::RemoveDirectory("C:\\dir\\sub"));
  EXPECT_EQ(platform::GetFileAttributes("C:\\dir\\sub"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platform::FindClose(find));
}

TEST_F(FindTest, RemoveDirectoryTakesEmptyFoldersAndJunctionsOnly) {
  WriteHostFile("C:\\full\\f.txt", "");
  MakeHostFolder("C:\\empty");
  WriteHostFile("C:\\target\\keep.txt", "");
  MakeJunction("C:\\junction", "C:\\target");
  const struct {
    const char* path;
    bool ok;
    DWORD error;
  } cases[] = {
      {"C:\\full", false, ERROR_DIR_NOT_EMPTY},     {"C:\\full\\f.txt", false, ERROR_DIRECTORY},
      {"C:\\missing", false, ERROR_FILE_NOT_FOUND}, {"C:\\", false, ERROR_ACCESS_DENIED},
      {"C:\\empty", true, ERROR_SUCCESS},           {"C:\\junction", true, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::RemoveDirectory(c.path) != FALSE, c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(HostFileExists("C:\\empty"));
  EXPECT_FALSE(std::filesystem::is_symlink(HostPath("C:\\junction")));
  EXPECT_TRUE(HostFileExists("C:\\target\\keep.txt"));
}

}  // namespace
