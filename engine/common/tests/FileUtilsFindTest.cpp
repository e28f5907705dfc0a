#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/common/BackupStreams.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/FileUtils.h"
#include "engine/common/tests/EngineEventsMachine.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

using Strings = std::vector<std::string>;

// What a walk hands its callback, one text per call: "folder|name" for an entry,
// "folder|name|s" for a stream entry, "folder|<self>" for RecursiveDeleteDir's null entry.
struct Recorder {
  std::vector<std::string> calls;
  std::map<std::string, int> answers;  // by call text
  std::map<std::string, WIN32_FIND_DATA> entries;
  bool remove = false;  // delete what is reported, as the cleaner does

  static int Callback(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream, int* userData) {
    auto* self = static_cast<Recorder*>(context);
    if (userData != nullptr) ++*userData;
    std::string text = std::string(folder) + "|" + (entry ? entry->cFileName : "<self>") + (isStream ? "|s" : "");
    if (entry != nullptr) self->entries[text] = *entry;
    if (self->remove && isStream == 0) {
      if (entry == nullptr) {
        EXPECT_TRUE(platform::RemoveDirectory(folder)) << folder << " " << platform::GetLastError();
      } else if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        EXPECT_TRUE(platform::DeleteFile(std::string(folder) + "\\" + entry->cFileName));
      }
    }
    self->calls.push_back(text);
    const auto it = self->answers.find(text);
    return it == self->answers.end() ? kFindContinue : it->second;
  }
};

// Every entry of each level, with its named streams, told to recorder.
FolderWalk EverythingTo(Recorder& recorder, bool reportFolderItself = false) {
  return {.pattern = "*",
          .callback = &Recorder::Callback,
          .backupRead = &platform::BackupRead,
          .backupSeek = &platform::BackupSeek,
          .context = &recorder,
          .reportFolderItself = reportFolderItself};
}

class FileUtilsFindTest : public EngineEventsMachine {
 protected:
  FileUtils utils_;
};

TEST_F(FileUtilsFindTest, DeleteWalkReportsContentsThenTheFolder) {
  WriteHostFile("C:\\A\\f", "f");
  WriteHostFile("C:\\A\\B\\g", "g");
  MakeHostFolder("C:\\A\\B\\Empty");
  Recorder recorder;
  int count = 0;
  EXPECT_TRUE(utils_.RecursiveDeleteDir(
      "C:\\A", {.pattern = "*", .callback = &Recorder::Callback, .context = &recorder, .userData = &count}));
  // B lists before f; B itself is never an entry, only its null entry after its contents.
  EXPECT_EQ(recorder.calls,
            (Strings{"C:\\A\\B\\Empty|<self>", "C:\\A\\B|g", "C:\\A\\B|<self>", "C:\\A|f", "C:\\A|<self>"}));
  EXPECT_EQ(count, 5);

  // A callback that deletes what it is shown leaves nothing behind, streams included.
  AddStream("C:\\A\\f", "s", "0123456789");
  AddStream("C:\\A\\B", "folder", "x");
  Recorder cleaner;
  cleaner.remove = true;
  EXPECT_TRUE(utils_.RecursiveDeleteDir("C:\\A", EverythingTo(cleaner)));
  EXPECT_EQ(cleaner.calls, (Strings{"C:\\A\\B\\Empty|<self>", "C:\\A\\B|g", "C:\\A\\B|:folder|s", "C:\\A\\B|<self>",
                                    "C:\\A|f", "C:\\A|f:s|s", "C:\\A|<self>"}));
  EXPECT_EQ(cleaner.entries["C:\\A\\B|:folder|s"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(HostFileExists("C:\\A"));
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileUtilsFindTest, DeleteWalkStopsAFolderOnlyAndAMissingFolderReportsNothing) {
  WriteHostFile("C:\\A\\a", "");
  WriteHostFile("C:\\A\\B\\x", "");
  WriteHostFile("C:\\A\\B\\y", "");
  WriteHostFile("C:\\A\\c", "");
  Recorder recorder;
  recorder.answers["C:\\A\\B|x"] = kFindStop;
  EXPECT_TRUE(utils_.RecursiveDeleteDir("C:\\A",
                                        {.pattern = "*", .callback = &Recorder::Callback, .context = &recorder}));
  // A stopped folder is not reported itself (it cannot be empty); its parent goes on.
  EXPECT_EQ(recorder.calls, (Strings{"C:\\A|a", "C:\\A\\B|x", "C:\\A|c", "C:\\A|<self>"}));

  Recorder none;
  platform::SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(utils_.RecursiveDeleteDir("C:\\Missing",
                                        {.pattern = "*", .callback = &Recorder::Callback, .context = &none}));
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  InjectFault("FindFirstFile", "C:\\A", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(utils_.RecursiveDeleteDir("C:\\A", {.pattern = "*", .callback = &Recorder::Callback, .context = &none}));
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(FileUtilsFindTest, NoWalkEntersAJunction) {
  WriteHostFile("C:\\Outside\\secret.txt", "");
  WriteHostFile("C:\\A\\f.txt", "");
  MakeJunction("C:\\A\\J", "C:\\Outside");
  FileUtils& u = utils_;

  Recorder find;
  EXPECT_TRUE(u.RecursiveFindFile("C:\\A", EverythingTo(find, true)));
  EXPECT_EQ(find.calls, (Strings{"C:\\A|f.txt", "C:\\A|J", "C:\\A|"}));  // the junction is an entry, never entered
  EXPECT_EQ(find.entries["C:\\A|J"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  Recorder remove;
  EXPECT_TRUE(u.RecursiveDeleteDir("C:\\A", EverythingTo(remove)));
  EXPECT_EQ(remove.calls, (Strings{"C:\\A|f.txt", "C:\\A|<self>"}));

  // A walk that starts at a junction reports nothing at all.
  for (int walk = 0; walk < 3; ++walk) {
    Recorder top;
    const bool result = walk == 0   ? u.RecursiveFindFile("C:\\A\\J", EverythingTo(top, true))
                        : walk == 1 ? u.NonRecursiveFindFile("C:\\A\\J", EverythingTo(top))
                                    : u.RecursiveDeleteDir("C:\\A\\J", EverythingTo(top));
    EXPECT_TRUE(result) << walk;
    EXPECT_TRUE(top.calls.empty()) << walk;
  }
  EXPECT_TRUE(FileUtils::IsJunctionPoint("C:\\A\\J"));
  EXPECT_FALSE(FileUtils::IsJunctionPoint("C:\\A"));
  EXPECT_FALSE(FileUtils::IsJunctionPoint("C:\\A\\f.txt"));
  EXPECT_FALSE(FileUtils::IsJunctionPoint("C:\\Nowhere"));
  EXPECT_TRUE(HostFileExists("C:\\Outside\\secret.txt"));
}

TEST_F(FileUtilsFindTest, EveryWalkFollowsAFileWithItsStreams) {
  WriteHostFile("C:\\A\\f", "data");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\A\\f", FILE_ATTRIBUTE_HIDDEN));
  AddStream("C:\\A\\f", "s", "0123456789");
  FileUtils& u = utils_;
  const struct {
    const char* walk;
    Strings calls;
  } cases[] = {
      {"RecursiveFindFile", {"C:\\A|f", "C:\\A|f:s|s"}},
      {"NonRecursiveFindFile", {"C:\\A|", "C:\\A|f", "C:\\A|f:s|s"}},
      {"RecursiveDeleteDir", {"C:\\A|f", "C:\\A|f:s|s", "C:\\A|<self>"}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    const std::string walk = c.walk;
    if (walk == "RecursiveFindFile") u.RecursiveFindFile("C:\\A", EverythingTo(recorder));
    if (walk == "NonRecursiveFindFile") u.NonRecursiveFindFile("C:\\A", EverythingTo(recorder));
    // Only the calls are compared here: the recorder deletes nothing.
    if (walk == "RecursiveDeleteDir") static_cast<void>(u.RecursiveDeleteDir("C:\\A", EverythingTo(recorder)));
    EXPECT_EQ(recorder.calls, c.calls) << c.walk;
    const WIN32_FIND_DATA& stream = recorder.entries["C:\\A|f:s|s"];
    EXPECT_EQ(stream.nFileSizeLow, 10u) << c.walk;
    EXPECT_EQ(stream.nFileSizeHigh, 0u) << c.walk;
    EXPECT_EQ(stream.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN) << c.walk;
    EXPECT_EQ(stream.cAlternateFileName, "") << c.walk;
    EXPECT_EQ(stream.ftLastWriteTime.dwHighDateTime, 0u) << c.walk;
  }
  // Without both backup calls no stream is reported.
  Recorder plain;
  FolderWalk withoutSeek = EverythingTo(plain);
  withoutSeek.backupSeek = nullptr;
  u.RecursiveFindFile("C:\\A", withoutSeek);
  EXPECT_EQ(plain.calls, (Strings{"C:\\A|f"}));
}

TEST_F(FileUtilsFindTest, RecursiveFindFilePatternFiltersFoldersToo) {
  for (const char* file : {"C:\\T\\a.lnk", "C:\\T\\sub\\b.lnk", "C:\\T\\x.lnk\\c.lnk", "C:\\T\\x.lnk\\d.txt"}) {
    WriteHostFile(file, "");
  }
  Recorder recorder;
  EXPECT_TRUE(utils_.RecursiveFindFile("C:\\T",
                                       {.pattern = "*.lnk", .callback = &Recorder::Callback, .context = &recorder}));
  EXPECT_EQ(recorder.calls, (Strings{"C:\\T|a.lnk", "C:\\T|x.lnk", "C:\\T\\x.lnk|c.lnk"}));
}

TEST_F(FileUtilsFindTest, RecursiveFindFileAnswers) {
  for (const char* file : {"C:\\T\\1\\a", "C:\\T\\1\\b", "C:\\T\\2\\c", "C:\\T\\3\\d", "C:\\T\\f"}) {
    WriteHostFile(file, "");
  }
  Recorder recorder;
  recorder.answers["C:\\T|2"] = kFindSkipFolder;  // kept out of 2
  recorder.answers["C:\\T|f"] = kFindSkipFolder;  // no effect on a file
  recorder.answers["C:\\T\\1|a"] = kFindStop;     // ends folder 1 only
  recorder.answers["C:\\T|3"] = 7;                // acts as 0
  ASSERT_TRUE(platform::SetFileAttributes("C:\\T", FILE_ATTRIBUTE_HIDDEN));
  int count = 0;
  EXPECT_TRUE(utils_.RecursiveFindFile("C:\\T", {.pattern = "*",
                                                 .callback = &Recorder::Callback,
                                                 .context = &recorder,
                                                 .userData = &count,
                                                 .reportFolderItself = true}));
  EXPECT_EQ(recorder.calls,
            (Strings{"C:\\T|1", "C:\\T\\1|a", "C:\\T|2", "C:\\T|3", "C:\\T\\3|d", "C:\\T|f", "C:\\T|"}));
  EXPECT_EQ(count, 7);
  // The top folder comes last, with an empty name and its real attributes.
  EXPECT_EQ(recorder.entries["C:\\T|"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

  // Stopping the top folder's listing also keeps the folder itself from being reported.
  Recorder stopped;
  stopped.answers["C:\\T|2"] = kFindStop;
  utils_.RecursiveFindFile(
      "C:\\T", {.pattern = "*", .callback = &Recorder::Callback, .context = &stopped, .reportFolderItself = true});
  EXPECT_EQ(stopped.calls, (Strings{"C:\\T|1", "C:\\T\\1|a", "C:\\T\\1|b", "C:\\T|2"}));

  // Without a callback the walk still goes everywhere, harmlessly.
  EXPECT_TRUE(utils_.RecursiveFindFile("C:\\T", {.pattern = "*", .reportFolderItself = true}));
  EXPECT_TRUE(utils_.RecursiveFindFile(nullptr, {.pattern = "*", .reportFolderItself = true}));
}

TEST_F(FileUtilsFindTest, NonRecursiveFindFileReportsTheFolderThenOneLevel) {
  WriteHostFile("C:\\Q\\QR{1}a.xml", "");
  WriteHostFile("C:\\Q\\QR{2}b.xml", "");
  WriteHostFile("C:\\Q\\other.xml", "");
  WriteHostFile("C:\\Q\\Sub\\QR{3}c.xml", "");
  Recorder all;
  EXPECT_TRUE(utils_.NonRecursiveFindFile("C:\\Q", {.pattern = "*", .callback = &Recorder::Callback, .context = &all}));
  EXPECT_EQ(all.calls, (Strings{"C:\\Q|", "C:\\Q|other.xml", "C:\\Q|QR{1}a.xml", "C:\\Q|QR{2}b.xml", "C:\\Q|Sub"}));
  EXPECT_EQ(all.entries["C:\\Q|"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

  Recorder records;
  EXPECT_TRUE(utils_.NonRecursiveFindFile(
      "C:\\Q", {.pattern = "QR{*}*.xml", .callback = &Recorder::Callback, .context = &records}));
  EXPECT_EQ(records.calls, (Strings{"C:\\Q|QR{1}a.xml", "C:\\Q|QR{2}b.xml"}));

  Recorder stopped;
  stopped.answers["C:\\Q|QR{1}a.xml"] = kFindStop;
  EXPECT_FALSE(utils_.NonRecursiveFindFile(
      "C:\\Q", {.pattern = "QR{*}*.xml", .callback = &Recorder::Callback, .context = &stopped}));
  EXPECT_EQ(stopped.calls, (Strings{"C:\\Q|QR{1}a.xml"}));
}

TEST_F(FileUtilsFindTest, AFolderThatCannotBeListedIsAnEngineErrorAndTheWalkGoesOn) {
  WriteHostFile("C:\\A\\B\\hidden.txt", "");
  WriteHostFile("C:\\A\\c.txt", "");
  InjectFault("FindFirstFile", "C:\\A\\B", ERROR_ACCESS_DENIED);
  Recorder recorder;
  EXPECT_TRUE(utils_.RecursiveFindFile("C:\\A",
                                       {.pattern = "*", .callback = &Recorder::Callback, .context = &recorder}));
  EXPECT_EQ(recorder.calls, (Strings{"C:\\A|B", "C:\\A|c.txt"}));
  EXPECT_EQ(gEvents, (Strings{"7|C:\\A\\B\\*|5"}));

  gEvents.clear();
  Recorder one;
  EXPECT_TRUE(utils_.NonRecursiveFindFile("C:\\A\\B",
                                          {.pattern = "*", .callback = &Recorder::Callback, .context = &one}));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(gEvents, (Strings{"7|C:\\A\\B\\*|5"}));

  // A folder or match that is simply missing is no engine error.
  gEvents.clear();
  EXPECT_TRUE(utils_.RecursiveFindFile(
      "C:\\None", {.pattern = "*", .callback = &Recorder::Callback, .context = &one, .reportFolderItself = true}));
  EXPECT_TRUE(utils_.NonRecursiveFindFile("C:\\A",
                                          {.pattern = "*.exe", .callback = &Recorder::Callback, .context = &one}));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_TRUE(one.calls.empty());
}

TEST_F(FileUtilsFindTest, AWalkStopsAtItsDepthLimitAndSaysSo) {
  std::string folder = "C:\\D";
  for (int level = 0; level < 258; ++level) folder += "\\d";
  MakeHostFolder(folder);
  Recorder recorder;
  EXPECT_TRUE(utils_.RecursiveFindFile("C:\\D",
                                       {.pattern = "*", .callback = &Recorder::Callback, .context = &recorder}));
  EXPECT_EQ(recorder.calls.size(), 257u);  // the levels 0 to 256 are listed
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0].substr(0, 2), "7|");
  EXPECT_EQ(gEvents[0].substr(gEvents[0].size() - 4), "|206");
}

TEST_F(FileUtilsFindTest, SubFoldersLeaveOutHiddenOnes) {
  MakeHostFolder("C:\\P\\Visible");
  MakeHostFolder("C:\\P\\Hidden");
  MakeHostFolder("C:\\P\\ReadOnly");
  WriteHostFile("C:\\P\\file.txt", "");
  ASSERT_TRUE(platform::SetFileAttributes("C:\\P\\Hidden", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(platform::SetFileAttributes("C:\\P\\ReadOnly", FILE_ATTRIBUTE_READONLY));
  std::list<std::string> folders{"kept"};
  EXPECT_EQ(FileUtils::GetDirsUnderDir("C:\\P", folders, true), 0);
  EXPECT_EQ(folders, (std::list<std::string>{"kept", "C:\\P\\ReadOnly", "C:\\P\\Visible"}));
  std::list<std::string> withDots;
  EXPECT_EQ(FileUtils::GetDirsUnderDir("C:\\P", withDots, false), 0);
  EXPECT_EQ(withDots.size(), 4u);
  EXPECT_EQ(FileUtils::GetDirsUnderDir("C:\\Missing", folders, true), 0);
  InjectFault("FindFirstFile", "C:\\P", ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileUtils::GetDirsUnderDir("C:\\P", folders, true), -1);
}

TEST_F(FileUtilsFindTest, FirstMatchingFileLooksAtTheFirstEntryOnly) {
  WriteHostFile("C:\\M\\b.txt", "");
  WriteHostFile("C:\\M\\c.txt", "");
  MakeHostFolder("C:\\M\\a.txt");
  WriteHostFile("C:\\M\\d.dat", "");
  ASSERT_TRUE(platform::SetCurrentDirectory("C:\\M"));
  const struct {
    const char* wildcard;
    int result;
    const char* path;
  } cases[] = {
      {"C:\\M\\*.dat", 0, "C:\\M\\d.dat"}, {"c:\\m\\B.TXT", 0, "c:\\m\\b.txt"},
      {"C:\\M\\*.txt", -1, "untouched"},  // the folder a.txt comes first
      {"C:\\M\\*", -1, "untouched"},      // "." comes first
      {"*.dat", -1, "untouched"},         // no folder part
      {"C:\\M\\*.none", -1, "untouched"},
  };
  for (const auto& c : cases) {
    std::string path = "untouched";
    EXPECT_EQ(FileUtils::FindFirstMatchingFile(c.wildcard, path), c.result) << c.wildcard;
    EXPECT_EQ(path, c.path) << c.wildcard;
  }
}

TEST_F(FileUtilsFindTest, GetNextFileIteratesEveryEntryWithTheDots) {
  WriteHostFile("C:\\I\\one", "");
  WriteHostFile("C:\\I\\two", "");
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATA entry;
  Strings names;
  while (FileUtils::GetNextFile(&find, "C:\\I", "*", &entry)) names.push_back(entry.cFileName);
  EXPECT_EQ(names, (Strings{".", "..", "one", "two"}));
  EXPECT_TRUE(platform::FindClose(find));
  HANDLE none = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(FileUtils::GetNextFile(&none, "C:\\I", "*.x", &entry));
  EXPECT_EQ(none, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FileUtils::GetNextFile(&none, nullptr, "*", &entry));
}

struct StreamList {
  Strings streams;
  int stopAfter = 1000;
  static int Callback(const char* fileName, const char* streamName, const LARGE_INTEGER* size, void* context) {
    auto* self = static_cast<StreamList*>(context);
    self->streams.push_back(std::string(fileName) + ":" + streamName + "=" + std::to_string(size->QuadPart));
    return static_cast<int>(self->streams.size()) < self->stopAfter ? 1 : 0;
  }
};

TEST_F(FileUtilsFindTest, ListADSGivesNamedStreamsOnly) {
  WriteHostFile("C:\\S\\f", "main data");
  WriteHostFile("C:\\S\\plain", "main data");
  AddStream("C:\\S\\f", "one", "1");
  AddStream("C:\\S\\f", "two", "22");
  AddStream("C:\\S", "own", "333");
  const auto to = [](StreamList& streams) {
    return StreamListing{.backupRead = &platform::BackupRead,
                         .backupSeek = &platform::BackupSeek,
                         .callback = &StreamList::Callback,
                         .context = &streams};
  };
  StreamList list;
  EXPECT_EQ(FileUtils::ListADS("C:\\S", "f", to(list)), 1);
  EXPECT_EQ(list.streams, (Strings{"f:one=1", "f:two=2"}));
  StreamList folder;
  EXPECT_EQ(FileUtils::ListADS("C:\\S", "", to(folder)), 1);
  EXPECT_EQ(folder.streams, (Strings{":own=3"}));
  StreamList plain;
  EXPECT_EQ(FileUtils::ListADS("C:\\S", "plain", to(plain)), 1);
  EXPECT_TRUE(plain.streams.empty());
  StreamList first;
  first.stopAfter = 1;
  EXPECT_EQ(FileUtils::ListADS("C:\\S", "f", to(first)), 1);
  EXPECT_EQ(first.streams, (Strings{"f:one=1"}));
  // Bad arguments give 0; a file that cannot be opened is engine error 1.
  StreamListing withoutSeek = to(list);
  withoutSeek.backupSeek = nullptr;
  EXPECT_EQ(FileUtils::ListADS("C:\\S", "f", withoutSeek), 0);
  EXPECT_EQ(FileUtils::ListADS("", "f", to(list)), 0);
  EXPECT_EQ(FileUtils::ListADS("C:\\S", nullptr, to(list)), 0);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(FileUtils::ListADS("C:\\S", "gone", to(list)), 1);
  EXPECT_EQ(gEvents, (Strings{"1|C:\\S\\gone|2"}));
}

TEST_F(FileUtilsFindTest, StreamEntryNamesAreCutTo259Characters) {
  std::list<WIN32_FIND_DATA> streams;
  LARGE_INTEGER size;
  size.QuadPart = (LONGLONG{3} << 32) | 7;
  const std::string longName(300, 'n');
  EXPECT_EQ(AddStreamCallback("file", longName.c_str(), &size, &streams), 1);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams.front().cFileName, "file:" + std::string(254, 'n'));
  EXPECT_EQ(streams.front().nFileSizeHigh, 3u);
  EXPECT_EQ(streams.front().nFileSizeLow, 7u);
  EXPECT_EQ(AddStreamCallback("f", "s", &size, nullptr), 0);
}

// Backup records served from a buffer, for record sequences the file system never makes.
struct Records {
  std::vector<BYTE> bytes;
  std::size_t at = 0;
  bool released = false;
  static inline Records* current = nullptr;

  void Add(DWORD id, std::uint64_t size, std::string_view name, std::size_t dataBytes, DWORD nameSize = 0xFFFFFFFF) {
    std::vector<BYTE> nameBytes;
    for (char c : name) {
      nameBytes.push_back(static_cast<BYTE>(c));
      nameBytes.push_back(0);
    }
    const DWORD declared = nameSize == 0xFFFFFFFF ? static_cast<DWORD>(nameBytes.size()) : nameSize;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(id >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(0);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<BYTE>(size >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(declared >> (8 * i)));
    bytes.insert(bytes.end(), nameBytes.begin(), nameBytes.end());
    bytes.insert(bytes.end(), dataBytes, 'd');
  }
  static BOOL Read(HANDLE, BYTE* buffer, DWORD count, DWORD* read, BOOL abort, BOOL, void** context) {
    if (abort) {
      current->released = true;
      *context = nullptr;
      return TRUE;
    }
    *context = current;
    const std::size_t n = std::min<std::size_t>(count, current->bytes.size() - current->at);
    std::copy_n(current->bytes.begin() + static_cast<std::ptrdiff_t>(current->at), n, buffer);
    current->at += n;
    *read = static_cast<DWORD>(n);
    return TRUE;
  }
  static BOOL Seek(HANDLE, DWORD low, DWORD high, DWORD* lowSeeked, DWORD* highSeeked, void**) {
    const std::uint64_t wanted = (std::uint64_t{high} << 32) | low;
    const std::uint64_t skipped = std::min<std::uint64_t>(wanted, current->bytes.size() - current->at);
    current->at += skipped;
    *lowSeeked = static_cast<DWORD>(skipped);
    *highSeeked = static_cast<DWORD>(skipped >> 32);
    platform::SetLastError(ERROR_SEEK);
    return skipped == wanted;
  }
};

TEST_F(FileUtilsFindTest, MalformedBackupRecordsEndTheListing) {
  const struct {
    const char* name;
    void (*build)(Records&);
    Strings streams;
    Strings events;
  } cases[] = {
      {"well formed",
       [](Records& r) {
         r.Add(BACKUP_DATA, 4, "", 4);
         r.Add(BACKUP_ALTERNATE_DATA, 2, ":a:$DATA", 2);
       },
       {"f:a=2"},
       {}},
      {"header cut short", [](Records& r) { r.bytes.assign(7, 0); }, {}, {"6|C:\\f|0"}},
      {"name longer than 518 bytes", [](Records& r) { r.Add(BACKUP_ALTERNATE_DATA, 0, "", 0, 520); }, {}, {"6|C:\\f|0"}},
      {"name cut short", [](Records& r) { r.Add(BACKUP_ALTERNATE_DATA, 0, ":a:$DATA", 0, 40); }, {}, {"6|C:\\f|0"}},
      {"name without its type",
       [](Records& r) {
         r.Add(BACKUP_ALTERNATE_DATA, 0, ":a", 0);
         r.Add(BACKUP_ALTERNATE_DATA, 0, ":b:$DATA", 0);
       },
       {},
       {}},
      {"data shorter than its size",
       [](Records& r) {
         r.Add(BACKUP_ALTERNATE_DATA, 100, ":a:$DATA", 3);
         r.Add(BACKUP_ALTERNATE_DATA, 0, ":b:$DATA", 0);
       },
       {"f:a=100"},
       {"6|C:\\f|25"}},
      {"name of the longest length",
       [](Records& r) { r.Add(BACKUP_ALTERNATE_DATA, 0, ":" + std::string(252, 'x') + ":$DATA", 0); },
       {"f:" + std::string(252, 'x') + "=0"},
       {}},
  };
  for (const auto& c : cases) {
    Records records;
    c.build(records);
    Records::current = &records;
    gEvents.clear();
    platform::SetLastError(ERROR_SUCCESS);
    StreamList list;
    ListBackupStreams(nullptr, "C:\\f", "f",
                      {.backupRead = &Records::Read,
                       .backupSeek = &Records::Seek,
                       .callback = &StreamList::Callback,
                       .context = &list});
    EXPECT_EQ(list.streams, c.streams) << c.name;
    EXPECT_EQ(gEvents, c.events) << c.name;
    EXPECT_TRUE(records.released) << c.name;
  }
  Records::current = nullptr;
}

}  // namespace
