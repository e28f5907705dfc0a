// The rootkit engine through its entry point, as the engine drives it, on a test machine
// with and without a hidden overlay.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QDRECommands.h"
#include "QdreTestKit.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"

// Exercises the engine through one C entry point that takes a handle, a command number and an
// input and an output pointer. Tests put files and registry keys on the test machine, describe
// hidden things in an overlay text, then open a handle and send commands. Walk commands call back
// per item; the collectors turn items into strings or copies inside a context struct, which the
// test compares once the walk returns. Failures are checked through the returned status, the last
// error, the optional output word and the action log. Initialisation must come before a handle can
// be opened, and teardown undoes it for the next test.
extern "C" std::int32_t QDRECall(std::uint32_t handle, std::int32_t command, void* in, void* out);

// These records cross the entry point as raw memory, so both sides must agree on the layout byte
// for byte. A changed field or different padding breaks the build here instead of shifting fields
// at run time.
static_assert(sizeof(RootkitModuleRecord) == 532, "the module record is 532 bytes");
static_assert(sizeof(RootkitBootHookRecord) == 280, "the boot hook record is 280 bytes");
// 36 is 4 bytes of attributes, three 8-byte file times and two 4-byte size halves.
static_assert(sizeof(QDREFileAttributeData) == 36, "the attribute record is WIN32_FILE_ATTRIBUTE_DATA");
// 592 is 44 bytes of attributes, times, sizes and reserved words, then 260 and 14 two-byte
// characters (520 + 28). It holds only while QDREWChar is two bytes wide, which the platform's own
// wchar_t need not be.
static_assert(sizeof(QDREFindData) == 592, "the find data is WIN32_FIND_DATAW");

namespace {

using qdre::testkit::Narrow;
using qdre::testkit::Wide;

// Written without a hive, because requests carry the hive in a separate field. Overlay lines and
// action log entries put HKLM in front of the same path.
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// The predefined handle value of HKEY_LOCAL_MACHINE. It goes into the registry requests and is
// expected back in the items they report.
constexpr std::uint32_t kHklm = 0x80000002u;

// Base fixture for the engine tests. Engine state is reached through QDRECall and not through a
// member, so it would outlive a test if TearDown did not end it. A test writes its overlay before
// calling Open, because initialisation reads it.
class QdreTest : public qdre::testkit::RootkitMachine {
 protected:
  // The order matters: uninitialising logs a message, so the logger is withdrawn after it, and the
  // machine goes last. Results are ignored on purpose, since a test may have uninitialised the
  // engine already or never got it initialised.
  void TearDown() override {
    std::uint32_t one = 1;
    QDRECall(0, QDRE_CMD_UNINITIALIZE, &one, nullptr);
    QDRECall(0, QDRE_CMD_SET_LOGGER, nullptr, nullptr);
    RootkitMachine::TearDown();
  }

  // Hands over the logger and the last-error setter, initialises and opens a handle.
  std::uint32_t Open() {
    // Set before initialisation so that messages from the initialise command are collected as
    // well. This command and the next two use handle 0, as no handle exists yet.
    QDRECall(0, QDRE_CMD_SET_LOGGER, reinterpret_cast<void*>(&CollectLog), nullptr);
    // The request starts with its own size, which the engine checks: a size of 3 is refused
    // elsewhere in these tests. The setter is how engine errors become readable through
    // platform::GetLastError.
    RootkitInitRequest init{sizeof(RootkitInitRequest), &SetHostLastError};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns one. A failed step therefore still runs on to the return.
    EXPECT_EQ(QDRECall(0, QDRE_CMD_INITIALIZE, &init, nullptr), QDRE_STATUS_SUCCESS);
    std::uint32_t handle = 0;
    EXPECT_EQ(QDRECall(0, QDRE_CMD_OPEN_HANDLE, nullptr, &handle), QDRE_STATUS_SUCCESS);
    // Zero is what library commands pass as their handle, and file commands refuse it, so a real
    // handle has to differ from it.
    EXPECT_NE(handle, 0u);
    return handle;
  }

  std::int32_t Attributes(std::uint32_t handle, std::string_view path, QDREFileAttributeData& data) {
    // The temporary Wide lives until the end of the full expression, so its buffer stays valid for
    // the whole call. Splitting the statement would leave a dangling pointer. The cast is needed
    // because the entry point takes a plain void pointer.
    return QDRECall(handle, QDRE_CMD_FILE_ATTRIBUTES, const_cast<QDREWChar*>(Wide(path).get()), &data);
  }
  std::int32_t Delete(std::uint32_t handle, std::string_view path) {
    return QDRECall(handle, QDRE_CMD_DELETE_FILE, const_cast<QDREWChar*>(Wide(path).get()), nullptr);
  }
  std::int32_t Unlock(std::uint32_t handle, std::string_view path) {
    // Starts at a value that no expected result uses, so an engine that forgets to write the
    // output word is noticed. The other tests use the same starting value for this purpose.
    std::uint32_t status = 0xFFFF;
    const std::int32_t result =
        QDRECall(handle, QDRE_CMD_UNLOCK_FILE, const_cast<QDREWChar*>(Wide(path).get()), &status);
    // The output word must agree with the other two channels: 0 on success, otherwise the same
    // code as the last error. The last error is read right after the call, before anything else
    // can change it.
    EXPECT_EQ(status, result == 0 ? 0u : platform::GetLastError());
    return result;
  }
};

// What the file walks hand over.
struct FileSeen {
  // Folder and name joined by a backslash. A folder's own stream has a name starting with a colon,
  // so it appears as C:\S\sub\:tag, while a file's stream reads C:\S\a.txt:evil.
  std::string path;
  bool hidden;
  std::uint32_t attributes;
  std::uint64_t size;
};
// Context of a file walk: what was seen, and how the callback should answer. The items accumulate,
// so a test uses a fresh object for each result it compares.
struct FileWalk {
  std::vector<FileSeen> items;
  // Filled in by WalkFiles. The callback needs it to send a delete command from inside the walk.
  std::uint32_t handle = 0;
  std::string skip;    // answered 2
  std::string stopAt;  // answered 1
  bool deleteEach = false;
};

// Records the item first and decides afterwards, so an entry that stops the walk or skips a folder
// is still in the list. Strings are copied out, so the comparison after the walk does not depend
// on the engine's buffers.
std::int32_t CollectFile(std::int32_t type, void* item, void* context) {
  auto* walk = static_cast<FileWalk*>(context);
  EXPECT_EQ(type, QDRE_ITEM_FILE);
  const auto* file = static_cast<const RootkitFileItem*>(item);
  const std::string name = Narrow(file->findData.fileName);
  const std::string path = Narrow(file->folder) + "\\" + name;
  // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined. High 1 and low 0x40000000 give 0x140000000.
  walk->items.push_back(FileSeen{path, file->hidden != 0, file->findData.attributes,
                                 (std::uint64_t{file->findData.sizeHigh} << 32) | file->findData.sizeLow});
  // Calls the engine again while its walk is still running, so the walk has to tolerate entries
  // disappearing under it. Deleting folders this way works only if their contents were handed
  // over, and so removed, earlier.
  if (walk->deleteEach) {
    EXPECT_EQ(QDRECall(walk->handle, QDRE_CMD_DELETE_FILE, const_cast<QDREWChar*>(Wide(path).get()), nullptr), 0)
        << path;
  }
  // The name is compared without its folder, so a stop or skip name matches at whatever depth it
  // turns up. Stopping takes precedence over skipping.
  if (name == walk->stopAt) return QDRE_WALK_STOP;
  return name == walk->skip ? QDRE_WALK_SKIP_FOLDER : QDRE_WALK_CONTINUE;
}

std::int32_t WalkFiles(std::uint32_t handle, std::int32_t command, std::string_view root, bool recursive,
                       FileWalk& walk) {
  // A named object, since the request stores just the pointer and the buffer has to last until the
  // walk has returned.
  const Wide wideRoot(root);
  RootkitFileWalkRequest request{1, 1, recursive ? 1u : 0u, 0, wideRoot.get(), &CollectFile, &walk};
  walk.handle = handle;
  return QDRECall(handle, command, &request, nullptr);
}

std::vector<std::string> Paths(const FileWalk& walk) {
  std::vector<std::string> paths;
  // Folds the hidden flag into the path, so that one vector comparison checks order, completeness
  // and visibility together.
  for (const FileSeen& seen : walk.items) paths.push_back(seen.path + (seen.hidden ? " (hidden)" : ""));
  return paths;
}

// What the registry walks hand over: "key PATH" or "value PATH\NAME=TYPE", " (hidden)" marked.
struct RegistryWalk {
  // One text per entry reported, in the order of arrival.
  std::vector<std::string> items;
  // The raw bytes of each entry, at the same index as its text, so data[1] belongs to items[1].
  std::vector<std::vector<std::uint8_t>> data;
  // Returned for every item, so a value other than the default ends the walk after the first
  // entry.
  std::int32_t answer = QDRE_REG_WALK_CONTINUE;
};

// Serves as the callback for tree walks and single value walks alike. What is not a key is
// formatted as a value, with the registry type as a number: 1 is a string, 2 an expandable string
// and 4 a dword, so SOFTWARE\Vendor\Path=1 is a plain string value.
std::int32_t CollectRegistry(std::int32_t type, void* item, void* context) {
  auto* walk = static_cast<RegistryWalk*>(context);
  const auto* entry = static_cast<const RootkitRegistryItem*>(item);
  EXPECT_EQ(entry->hive, kHklm);
  std::string text = type == QDRE_ITEM_KEY ? "key " + Narrow(entry->keyPath)
                                           : "value " + Narrow(entry->keyPath) + "\\" + Narrow(entry->valueName) + "=" +
                                                 std::to_string(entry->valueType);
  if (entry->hidden != 0) text += " (hidden)";
  walk->items.push_back(text);
  // The range is built from pointer and length, so embedded NUL bytes survive and a length of 0
  // gives an empty vector. It is pushed for keys too, which keeps the two vectors in step.
  walk->data.emplace_back(entry->data, entry->data + entry->dataSize);
  return walk->answer;
}

// Follows the life of the library: refused before initialisation, then two independent handles,
// then uninitialisation, which must invalidate the handle that was left open.
TEST_F(QdreTest, LibraryCommandsAndHandles) {
  std::uint32_t handle = 0;
  EXPECT_EQ(QDRECall(0, QDRE_CMD_OPEN_HANDLE, nullptr, &handle), QDRE_STATUS_NOT_INITIALIZED);
  // A size that does not match the request must be refused, and the refusal must leave the engine
  // able to initialise properly afterwards, as Open then does.
  RootkitInitRequest badSize{3, &SetHostLastError};
  EXPECT_EQ(QDRECall(0, QDRE_CMD_INITIALIZE, &badSize, nullptr), QDRE_STATUS_BAD_PARAMETER);

  handle = Open();
  EXPECT_TRUE(Logged("2|QDRE|QDRE: initialized"));
  // Library commands demand handle 0. The null request would be wrong too, but the answer names
  // the handle, so the handle is checked first.
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_INITIALIZE, nullptr, nullptr), QDRE_STATUS_BAD_HANDLE);
  QDREFileAttributeData data{};
  EXPECT_EQ(Attributes(0, "C:\\", data), QDRE_STATUS_BAD_HANDLE);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  // The handle is valid here, so the refusal can come only from the command number.
  EXPECT_EQ(QDRECall(handle, 18, nullptr, nullptr), QDRE_STATUS_UNKNOWN_COMMAND);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_FILE_ATTRIBUTES, nullptr, &data), QDRE_STATUS_BAD_PARAMETER);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

  std::uint32_t second = 0;
  ASSERT_EQ(QDRECall(0, QDRE_CMD_OPEN_HANDLE, nullptr, &second), QDRE_STATUS_SUCCESS);
  EXPECT_NE(second, handle);
  // Closing one handle must not disturb the other: the second is refused from now on while the
  // first keeps working.
  EXPECT_EQ(QDRECall(second, QDRE_CMD_CLOSE_HANDLE, nullptr, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Attributes(second, "C:\\", data), QDRE_STATUS_BAD_HANDLE);
  EXPECT_EQ(Attributes(handle, "C:\\", data), QDRE_STATUS_SUCCESS);

  std::uint32_t one = 1;
  EXPECT_EQ(QDRECall(0, QDRE_CMD_UNINITIALIZE, &one, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_TRUE(Logged("QDRE: uninitialized"));
  EXPECT_EQ(Attributes(handle, "C:\\", data), QDRE_STATUS_BAD_HANDLE);
}

// Sends the commands itself because Open expects success. The overlay is parsed during
// initialisation, so one bad line fails the whole command with ERROR_INVALID_DATA, and the engine
// then counts as not initialised: no handle can be opened.
TEST_F(QdreTest, ABadOverlayFailsInitialisation) {
  WriteOverlay("file path=C:\\x text=a\nbogus\n");
  QDRECall(0, QDRE_CMD_SET_LOGGER, reinterpret_cast<void*>(&CollectLog), nullptr);
  RootkitInitRequest init{sizeof(RootkitInitRequest), &SetHostLastError};
  EXPECT_EQ(QDRECall(0, QDRE_CMD_INITIALIZE, &init, nullptr), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_DATA);
  EXPECT_TRUE(Logged("1|QDRE|QDRE: bad overlay"));
  EXPECT_TRUE(Logged("line 3: unknown kind bogus"));
  std::uint32_t handle = 0;
  EXPECT_EQ(QDRECall(0, QDRE_CMD_OPEN_HANDLE, nullptr, &handle), QDRE_STATUS_NOT_INITIALIZED);
}

// Callback for tests that need just the number of items. Answering 0 lets the walk go on, so the
// count is not cut short at the first item.
std::int32_t CountItem(std::int32_t, void*, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

// With no overlay, the process, hook, module and boot record walks must succeed and report
// nothing, whereas file and registry walks still show the machine's real contents without a hidden
// mark.
TEST_F(QdreTest, WithoutAnOverlayNothingIsHidden) {
  WriteHostFile("C:\\Data\\a.txt", "visible");
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
                                "\"Path\"=\"C:\\\\Data\"\n"),
            ERROR_SUCCESS);
  const std::uint32_t handle = Open();
  // Shared by the next four walks, so the single check for 0 after them covers them all.
  int count = 0;
  RootkitProcessWalkRequest processes{1, 1, 1, 1, 5, &CountItem, &count};
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_PROCESS_WALK, &processes, nullptr), QDRE_STATUS_SUCCESS);
  RootkitHookWalkRequest hooks{1, 0xFF, 1, 5, &CountItem, &count};
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_HOOK_WALK, &hooks, nullptr), QDRE_STATUS_SUCCESS);
  RootkitCallbackRequest modules{1, &CountItem, &count};
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_SYSTEM_MODULE_WALK, &modules, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_MBR_WALK, &modules, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(count, 0);

  FileWalk files;
  // The root is spelled DATA although the folder was created as Data. Lookup ignores the case, and
  // the reported paths keep the caller's spelling of the root.
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\DATA", true, files), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Paths(files), std::vector<std::string>{"C:\\DATA\\a.txt"});
  EXPECT_EQ(files.items[0].size, 7u);

  RegistryWalk registry;
  const Wide key("SOFTWARE\\Vendor");
  RootkitRegistryWalkRequest walk{1, 0, kHklm, key.get(), &CollectRegistry, &CollectRegistry, &registry};
  ASSERT_EQ(QDRECall(handle, QDRE_CMD_REGISTRY_WALK, &walk, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(registry.items, std::vector<std::string>{"value SOFTWARE\\Vendor\\Path=1"});
  // Walks change nothing and leave no entry in the action log, which is why later tests can
  // compare the log exactly even when they walk in between.
  EXPECT_TRUE(ActionLog().empty());
}

// The overlay plays the part of a rootkit: the platform's own call must not find the file, while
// the engine reports its attributes, content and hidden mark.
TEST_F(QdreTest, AHiddenFileIsSeenAndReadOnlyThroughTheEngine) {
  WriteHostFile("C:\\Windows\\notepad.exe", "MZ visible");
  WriteOverlay("file path=C:\\Windows\\hide.sys text=\"MZ hidden\" attributes=0x6 time=0x0123456789ABCDEF\n"
               "file path=C:\\Windows\\huge.bin size=0x140000000\n");
  const std::uint32_t handle = Open();
  EXPECT_EQ(platform::GetFileAttributes("C:\\Windows\\hide.sys"), INVALID_FILE_ATTRIBUTES);

  QDREFileAttributeData data{};
  // Asked in a different case than the overlay uses, since Windows paths compare without regard to
  // case.
  ASSERT_EQ(Attributes(handle, "c:\\windows\\HIDE.SYS", data), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(data.attributes, 0x6u);
  EXPECT_EQ(data.sizeLow, 9u);
  EXPECT_EQ(data.sizeHigh, 0u);
  // The 64-bit time is split into halves: 0x0123456789ABCDEF gives 0x01234567 high and 0x89ABCDEF
  // low.
  EXPECT_EQ(data.lastWriteTime.highDateTime, 0x01234567u);
  EXPECT_EQ(data.lastWriteTime.lowDateTime, 0x89ABCDEFu);
  ASSERT_EQ(Attributes(handle, "C:\\Windows\\huge.bin", data), QDRE_STATUS_SUCCESS);
  // A size above 4 GiB must fill both halves: 0x140000000 is 1 times 2^32 plus 0x40000000. The
  // overlay states the size without supplying that much content.
  EXPECT_EQ(data.sizeHigh, 1u);
  EXPECT_EQ(data.sizeLow, 0x40000000u);

  // Exactly the nine characters of "MZ hidden" with no room for a terminator, because a read
  // demands the precise file size. The string below is therefore built with an explicit length.
  char buffer[9];
  const Wide path("C:\\Windows\\hide.sys");
  RootkitFileReadRequest read{path.get(), buffer, sizeof buffer};
  std::uint32_t status = 0xFFFF;
  ASSERT_EQ(QDRECall(handle, QDRE_CMD_READ_FILE, &read, &status), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "MZ hidden");

  FileWalk files;
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\Windows", false, files), QDRE_STATUS_SUCCESS);
  // Overlay and machine entries come merged in name order, not one source after the other.
  EXPECT_EQ(Paths(files), (std::vector<std::string>{"C:\\Windows\\hide.sys (hidden)", "C:\\Windows\\huge.bin (hidden)",
                                                    "C:\\Windows\\notepad.exe"}));
  EXPECT_EQ(files.items[0].attributes, 0x6u);
}

// The buffer size must equal the file size exactly. For the four-byte file, 4 succeeds, 3 is an
// insufficient buffer and 5 runs into the end of the file. Folders are refused with access denied,
// whether they come from the overlay or from the machine.
TEST_F(QdreTest, AWholeFileReadNeedsABufferOfTheFilesSize) {
  WriteHostFile("C:\\Data\\four.bin", "1234");
  WriteOverlay("folder path=C:\\Hidden\n");
  const std::uint32_t handle = Open();
  struct Case {
    const char* path;
    std::uint32_t size;
    DWORD error;
  };
  const Case cases[] = {
      {"C:\\Data\\four.bin", 4, ERROR_SUCCESS},    {"C:\\Data\\four.bin", 3, ERROR_INSUFFICIENT_BUFFER},
      {"C:\\Data\\four.bin", 5, ERROR_HANDLE_EOF}, {"C:\\Data\\missing.bin", 4, ERROR_FILE_NOT_FOUND},
      {"C:\\Hidden", 0, ERROR_ACCESS_DENIED},      {"C:\\Data", 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // One byte more than requested, so that a request of size 0 still passes a valid pointer and
    // the expected error cannot be blamed on a null buffer.
    std::vector<char> buffer(c.size + 1, 'x');
    const Wide path(c.path);
    RootkitFileReadRequest read{path.get(), buffer.data(), c.size};
    std::uint32_t status = 0xFFFF;
    const std::int32_t result = QDRECall(handle, QDRE_CMD_READ_FILE, &read, &status);
    EXPECT_EQ(result, c.error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : QDRE_STATUS_FAILED) << c.path << " " << c.size;
    EXPECT_EQ(status, c.error) << c.path << " " << c.size;
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
  }
}

// Covers a lock on a real file and one on an overlay file, which must behave alike: deletion fails
// with a sharing violation until the unlock command has run, and afterwards the file is gone.
TEST_F(QdreTest, ALockedFileIsUnlockedAndThenDeleted) {
  WriteHostFile("C:\\Threats\\locked.exe", "MZ threat");
  SetLocked("C:\\Threats\\locked.exe");
  // Without quotes the text ends at the blank, so the content is MZ and the word locked is a
  // separate flag. Content with a blank in it has to be quoted.
  WriteOverlay("file path=C:\\Threats\\ghost.exe text=MZ locked\n");
  const std::uint32_t handle = Open();
  // Shows that the lock binds the platform's ordinary delete as well. This call bypasses the
  // engine, so it leaves no line in the action log compared below.
  EXPECT_FALSE(platform::DeleteFile("C:\\Threats\\locked.exe"));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);

  for (const char* path : {"C:\\Threats\\locked.exe", "C:\\Threats\\ghost.exe"}) {
    EXPECT_EQ(Delete(handle, path), QDRE_STATUS_FAILED) << path;
    EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION) << path;
    EXPECT_EQ(Unlock(handle, path), QDRE_STATUS_SUCCESS) << path;
    EXPECT_EQ(Delete(handle, path), QDRE_STATUS_SUCCESS) << path;
    QDREFileAttributeData data{};
    EXPECT_EQ(Attributes(handle, path, data), QDRE_STATUS_FAILED) << path;
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND) << path;
  }
  EXPECT_FALSE(HostFileExists("C:\\Threats\\locked.exe"));
  // Deleting a hidden file removes its line from the overlay text itself, so the deletion lasts
  // beyond the engine's memory.
  EXPECT_EQ(OverlayText().find("ghost"), std::string::npos);
  EXPECT_EQ(Unlock(handle, "C:\\Threats\\locked.exe"), QDRE_STATUS_FAILED);
  // Failed attempts are logged along with successful ones, with the Windows error number: 32 is a
  // sharing violation and 2 a missing file. The attribute queries in the loop add no lines.
  EXPECT_EQ(ActionLog(), (std::vector<std::string>{
                             "delete file C:\\Threats\\locked.exe: error 32",
                             "unlock file C:\\Threats\\locked.exe: ok",
                             "delete file C:\\Threats\\locked.exe: ok",
                             "delete file C:\\Threats\\ghost.exe: error 32",
                             "unlock file C:\\Threats\\ghost.exe: ok",
                             "delete file C:\\Threats\\ghost.exe: ok",
                             "unlock file C:\\Threats\\locked.exe: error 2",
                         }));
  // The level in front depends on the outcome: 2 for an action that worked and 1 for one that
  // failed.
  EXPECT_TRUE(Logged("2|QDRE|QDRE: unlock file C:\\Threats\\locked.exe: ok"));
  EXPECT_TRUE(Logged("1|QDRE|QDRE: delete file C:\\Threats\\ghost.exe: error 32"));
}

// A copy makes a hidden file's content available as an ordinary file on the machine, with visible
// and missing sources for comparison.
TEST_F(QdreTest, CopiesAHiddenFileIntoTheMachine) {
  WriteHostFile("C:\\Data\\visible.txt", "plain");
  WriteOverlay("file path=C:\\Hidden\\evil.bin text=MZ size=6\n");
  MakeHostFolder("C:\\Quarantine");
  const std::uint32_t handle = Open();
  struct Case {
    const char* source;
    const char* destination;
    DWORD error;
    std::string content;
  };
  // The overlay gives two bytes of text but a size of 6, so the copy is padded with four zero
  // bytes. The expected string needs its length spelled out, as it would otherwise end at the
  // first NUL.
  const Case cases[] = {
      {"C:\\Hidden\\evil.bin", "C:\\Quarantine\\a", ERROR_SUCCESS, std::string("MZ\0\0\0\0", 6)},
      {"C:\\Data\\visible.txt", "C:\\Quarantine\\b", ERROR_SUCCESS, "plain"},
      {"C:\\Data\\missing.txt", "C:\\Quarantine\\c", ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    const Wide source(c.source);
    const Wide destination(c.destination);
    RootkitCopyRequest copy{source.get(), destination.get()};
    std::uint32_t status = 0xFFFF;
    EXPECT_EQ(QDRECall(handle, QDRE_CMD_COPY_FILE, &copy, &status), c.error == 0 ? 0 : QDRE_STATUS_FAILED) << c.source;
    EXPECT_EQ(status, c.error) << c.source;
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(ReadHostFile(c.destination), c.content);
    }
  }
  EXPECT_EQ(ActionLog().front(), "copy file C:\\Hidden\\evil.bin to C:\\Quarantine\\a: ok");
}

// Deletes and copies must refuse a path that passes through a symbolic link, otherwise someone
// able to place a link could steer them to another file. A link at the destination itself is the
// exception: it is replaced and not written through.
TEST_F(QdreTest, DeletesAndCopiesOfMachineFilesNeverFollowALink) {
  WriteHostFile("C:\\Private\\secret.txt", "root's");
  // Links are made on the underlying file system through HostPath, where the machine's drive paths
  // are mapped to real ones.
  std::filesystem::create_directory_symlink(HostPath("C:\\Private"), HostPath("C:\\Swapped"));
  std::filesystem::create_symlink(HostPath("C:\\Private\\secret.txt"), HostPath("C:\\Private\\alias.txt"));
  MakeHostFolder("C:\\Quarantine");
  std::filesystem::create_symlink(HostPath("C:\\Private\\secret.txt"), HostPath("C:\\Quarantine\\planted"));
  const std::uint32_t handle = Open();

  EXPECT_EQ(Delete(handle, "C:\\Swapped\\secret.txt"), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  struct Copy {
    const char* source;
    const char* destination;
    DWORD error;
  };
  const Copy copies[] = {
      {"C:\\Swapped\\secret.txt", "C:\\Quarantine\\a", ERROR_STOPPED_ON_SYMLINK},  // a folder on the way
      {"C:\\Private\\alias.txt", "C:\\Quarantine\\b", ERROR_STOPPED_ON_SYMLINK},   // the file itself
      {"C:\\Private\\secret.txt", "C:\\Swapped\\c", ERROR_STOPPED_ON_SYMLINK},     // the destination's folder
      {"C:\\Private\\secret.txt", "C:\\Quarantine\\planted", ERROR_SUCCESS},       // a link there is replaced
  };
  for (const Copy& c : copies) {
    const Wide source(c.source);
    const Wide destination(c.destination);
    RootkitCopyRequest copy{source.get(), destination.get()};
    std::uint32_t status = 0xFFFF;
    // The return value is not needed here, because the output word distinguishes the expected
    // outcomes, including 0 for success.
    QDRECall(handle, QDRE_CMD_COPY_FILE, &copy, &status);
    EXPECT_EQ(status, c.error) << c.source << " -> " << c.destination;
  }
  // A refused copy must not leave an empty or partial destination behind.
  EXPECT_FALSE(HostFileExists("C:\\Quarantine\\a"));
  EXPECT_FALSE(HostFileExists("C:\\Quarantine\\b"));
  // This check tells replacement from writing through the link. The content check alone could not,
  // since reading through an intact link would give the same text.
  EXPECT_FALSE(std::filesystem::is_symlink(HostPath("C:\\Quarantine\\planted")));
  EXPECT_EQ(ReadHostFile("C:\\Quarantine\\planted"), "root's");
  // The new file is readable and writable by its owner alone, so copied content is not opened up
  // to other users.
  EXPECT_EQ(std::filesystem::status(HostPath("C:\\Quarantine\\planted")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(ReadHostFile("C:\\Private\\secret.txt"), "root's");
}

// Emptiness is judged over both worlds: a folder that looks empty on the machine cannot be deleted
// while the overlay keeps a file in it.
TEST_F(QdreTest, FoldersAreDeletedOnlyOnceEmpty) {
  MakeHostFolder("C:\\Visible\\Empty");
  WriteHostFile("C:\\Visible\\file.txt", "x");
  WriteOverlay(
      "folder path=C:\\Hidden\nfile path=C:\\Hidden\\inside.bin text=x\nfile path=C:\\Visible\\Empty\\h text=y\n");
  const std::uint32_t handle = Open();
  EXPECT_EQ(Delete(handle, "C:\\Hidden"), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(Delete(handle, "C:\\Visible\\Empty"), QDRE_STATUS_FAILED);  // a hidden file lies in it
  EXPECT_EQ(platform::GetLastError(), ERROR_DIR_NOT_EMPTY);
  // Contents come before their folder, so by the time a folder's turn comes it is empty. The same
  // folders were refused above.
  for (const char* path : {"C:\\Hidden\\inside.bin", "C:\\Hidden", "C:\\Visible\\Empty\\h", "C:\\Visible\\Empty"})
    EXPECT_EQ(Delete(handle, path), QDRE_STATUS_SUCCESS) << path;
  EXPECT_FALSE(HostFileExists("C:\\Visible\\Empty"));
  EXPECT_EQ(Delete(handle, "C:\\Visible\\file.txt"), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Delete(handle, "C:\\Visible\\file.txt"), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  // Index 3 because the two refused deletes and the delete of inside.bin were logged first.
  EXPECT_EQ(ActionLog().at(3), "delete folder C:\\Hidden: ok");
}

// An ordinary walk reports a folder before its contents, and the remediation walk reports it after
// them. Both merge overlay entries with the machine's by name.
TEST_F(QdreTest, FileWalksVisitTheTreeInOrder) {
  WriteHostFile("C:\\T\\a.txt", "a");
  WriteHostFile("C:\\T\\sub\\b.txt", "b");
  WriteHostFile("C:\\T\\zed\\c.txt", "c");
  WriteOverlay("file path=C:\\T\\sub\\h.bin text=h\nfolder path=C:\\T\\ghost\n");
  const std::uint32_t handle = Open();

  FileWalk all;
  // The trailing backslash on the root must not turn into a double one in the reported paths.
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\T\\", true, all), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Paths(all),
            (std::vector<std::string>{"C:\\T\\a.txt", "C:\\T\\ghost (hidden)", "C:\\T\\sub", "C:\\T\\sub\\b.txt",
                                      "C:\\T\\sub\\h.bin (hidden)", "C:\\T\\zed", "C:\\T\\zed\\c.txt"}));
  FileWalk skipping;
  // Skipping sub drops b.txt and h.bin but keeps the folder itself. Stopping at zed reports zed,
  // leaves out c.txt and gives a status of its own, so a caller can tell a stopped walk from a
  // finished one.
  skipping.skip = "sub";
  skipping.stopAt = "zed";
  EXPECT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\T", true, skipping), QDRE_STATUS_STOPPED);
  EXPECT_EQ(Paths(skipping),
            (std::vector<std::string>{"C:\\T\\a.txt", "C:\\T\\ghost (hidden)", "C:\\T\\sub", "C:\\T\\zed"}));
  FileWalk flat;
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\T", false, flat), QDRE_STATUS_SUCCESS);
  // The four direct entries a.txt, ghost, sub and zed. Without recursion the folders are listed
  // but not entered.
  EXPECT_EQ(flat.items.size(), 4u);
  FileWalk none;
  // A missing root and a root that is a file fail with different errors, so callers can tell the
  // two apart.
  EXPECT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\T\\missing", true, none), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\T\\a.txt", true, none), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_DIRECTORY);

  // The remediation walk hands over every entry after what lies below it, so the callback
  // can remove the whole tree, and the caller the emptied folder.
  FileWalk remediation;
  remediation.deleteEach = true;
  // Recursion is passed as false, yet the expected list covers the whole tree: this command
  // descends regardless of the flag.
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FOLDER_REMEDIATION_WALK, "C:\\T", false, remediation), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Paths(remediation),
            (std::vector<std::string>{"C:\\T\\a.txt", "C:\\T\\ghost (hidden)", "C:\\T\\sub\\b.txt",
                                      "C:\\T\\sub\\h.bin (hidden)", "C:\\T\\sub", "C:\\T\\zed\\c.txt", "C:\\T\\zed"}));
  EXPECT_EQ(Delete(handle, "C:\\T"), QDRE_STATUS_SUCCESS);
  EXPECT_FALSE(HostFileExists("C:\\T"));
}

// Alternate data streams are handed over as file items of their own, with a colon in the name.
TEST_F(QdreTest, FileWalksReportTheStreamsOfTheMachinesFilesAndFolders) {
  WriteHostFile("C:\\S\\a.txt", "a");
  AddStream("C:\\S\\a.txt", "evil", "12345");
  WriteHostFile("C:\\S\\sub\\b.txt", "b");
  AddStream("C:\\S\\sub", "tag", "xy");
  AddStream("C:\\S", "top", "z");
  WriteOverlay("file path=C:\\S\\h.bin text=h\n");
  const std::uint32_t handle = Open();

  // A file's streams after it, a folder's own after its entries; hidden entries have none.
  FileWalk all;
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FILE_WALK, "C:\\S", true, all), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Paths(all),
            (std::vector<std::string>{"C:\\S\\a.txt", "C:\\S\\a.txt:evil", "C:\\S\\h.bin (hidden)", "C:\\S\\sub",
                                      "C:\\S\\sub\\b.txt", "C:\\S\\sub\\:tag", "C:\\S\\:top"}));
  // Fatal on a mismatch, because the indexed checks below would otherwise read past the end of the
  // vector.
  ASSERT_EQ(all.items.size(), 7u);
  EXPECT_EQ(all.items[1].size, 5u);                                   // the stream's size
  EXPECT_EQ(all.items[1].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);  // with its file's attributes
  EXPECT_NE(all.items[5].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);  // a folder's with the directory bit

  // The remediation walk: a file and then its streams (listed before the file is handed
  // over, so removing it does not lose them), a folder's own streams before the folder.
  FileWalk remediation;
  ASSERT_EQ(WalkFiles(handle, QDRE_CMD_FOLDER_REMEDIATION_WALK, "C:\\S", false, remediation), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Paths(remediation),
            (std::vector<std::string>{"C:\\S\\a.txt", "C:\\S\\a.txt:evil", "C:\\S\\h.bin (hidden)", "C:\\S\\sub\\b.txt",
                                      "C:\\S\\sub\\:tag", "C:\\S\\sub", "C:\\S\\:top"}));
}

// Adds a registry in two layers: the machine holds Visible and the subkey Sub, and the overlay
// adds the value Updater and the subkey Ghost below the same Run key. Walks have to merge both
// layers, and deletes have to reach the right one.
class QdreRegistryTest : public QdreTest {
 protected:
  void SetUp() override {
    QdreTest::SetUp();
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
                                  "\"Visible\"=\"C:\\\\Program Files\\\\app.exe\"\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Sub]\n"
                                  "\"Inner\"=dword:00000007\n"),
              ERROR_SUCCESS);
    WriteOverlay("value key=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run name=Updater type=expand_sz "
                 "text=\"%SystemRoot%\\evil.exe\"\n"
                 "key path=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Ghost\n"
                 "value key=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Ghost name=x type=dword text=1\n");
    // Last, because initialisation reads the overlay written above.
    handle_ = Open();
  }

  // Passes the two callbacks separately, so a test can leave one of them null. With both set the
  // walk covers subkeys too; with just one it stays with the values of the key itself.
  std::int32_t Walk(const char* key, QDREWalkCallback first, QDREWalkCallback second, RegistryWalk& walk) {
    const Wide wideKey(key);
    RootkitRegistryWalkRequest request{1, 0, kHklm, wideKey.get(), first, second, &walk};
    return QDRECall(handle_, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
  }

  std::uint32_t handle_ = 0;
};

TEST_F(QdreRegistryTest, WalksReportWhatOnlyTheEngineSeesAsHidden) {
  RegistryWalk tree;
  ASSERT_EQ(Walk(kRunKey, &CollectRegistry, &CollectRegistry, tree), QDRE_STATUS_SUCCESS);
  const std::string run = kRunKey;
  // A key's own values come first, the machine's before the overlay's, then its subkeys in name
  // order, with each key's values right after it. Ghost therefore comes before Sub.
  EXPECT_EQ(tree.items,
            (std::vector<std::string>{"value " + run + "\\Visible=1", "value " + run + "\\Updater=2 (hidden)",
                                      "key " + run + "\\Ghost (hidden)", "value " + run + "\\Ghost\\x=4 (hidden)",
                                      "key " + run + "\\Sub", "value " + run + "\\Sub\\Inner=4"}));
  // The 21 characters and the NUL make 22 units of two bytes, so 44 bytes. Index 1 is Updater in
  // the list above.
  EXPECT_EQ(tree.data[1].size(), 22u * 2u);  // "%SystemRoot%\evil.exe" and its NUL, in UTF-16

  for (const bool firstOnly : {true, false}) {
    RegistryWalk values;
    ASSERT_EQ(Walk(kRunKey, firstOnly ? &CollectRegistry : nullptr, firstOnly ? nullptr : &CollectRegistry, values), 0);
    EXPECT_EQ(values.items,
              (std::vector<std::string>{"value " + run + "\\Visible=1", "value " + run + "\\Updater=2 (hidden)"}));
  }

  RegistryWalk found;
  // Both answers end the walk after one item, but with different results: found counts as success,
  // a stop as stopped.
  found.answer = QDRE_REG_WALK_FOUND;
  EXPECT_EQ(Walk(kRunKey, &CollectRegistry, &CollectRegistry, found), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(found.items.size(), 1u);
  RegistryWalk stopped;
  stopped.answer = QDRE_WALK_STOP;
  EXPECT_EQ(Walk(kRunKey, &CollectRegistry, &CollectRegistry, stopped), QDRE_STATUS_STOPPED);
  EXPECT_EQ(stopped.items.size(), 1u);

  // A key that exists only in the overlay is walked too; a missing one fails with 1168.
  RegistryWalk ghost;
  EXPECT_EQ(Walk("software\\microsoft\\windows\\currentversion\\run\\GHOST", &CollectRegistry, &CollectRegistry, ghost),
            0);
  EXPECT_EQ(ghost.items.size(), 1u);
  RegistryWalk missing;
  EXPECT_EQ(Walk("SOFTWARE\\Missing", &CollectRegistry, &CollectRegistry, missing), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);
  EXPECT_TRUE(missing.items.empty());
}

// Looks up one value by name without regard to case, or reports the key's values when the name is
// null. A missing value and a missing key give different errors.
TEST_F(QdreRegistryTest, ValueWalkFindsOneValue) {
  struct Case {
    const char* key;
    const char* name;
    std::int32_t status;
    DWORD error;
    std::size_t items;
  };
  const Case cases[] = {
      {kRunKey, "updater", QDRE_STATUS_SUCCESS, ERROR_SUCCESS, 1},
      {kRunKey, "Visible", QDRE_STATUS_SUCCESS, ERROR_SUCCESS, 1},
      {kRunKey, nullptr, QDRE_STATUS_SUCCESS, ERROR_SUCCESS, 2},
      {kRunKey, "Nothing", QDRE_STATUS_FAILED, ERROR_FILE_NOT_FOUND, 0},
      {"SOFTWARE\\Missing", "x", QDRE_STATUS_FAILED, ERROR_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    RegistryWalk walk;
    const Wide key(c.key);
    // Built even when there is no name, from an empty string, since a string view cannot be made
    // from a null pointer. The record below then gets a null pointer and not this text.
    const Wide name(c.name != nullptr ? c.name : "");
    RootkitRegistryRecord record{kHklm,     key.get(),        c.name != nullptr ? name.get() : nullptr,
                                 {0, 0, 0}, &CollectRegistry, &walk};
    std::uint32_t status = 0xFFFF;
    EXPECT_EQ(QDRECall(handle_, QDRE_CMD_VALUE_WALK, &record, &status), c.status)
        << c.key << " " << (c.name ? c.name : "");
    // For this command the output word repeats the returned status. Reading and copying files put
    // the Windows error there, so the word cannot be interpreted without knowing the command.
    EXPECT_EQ(status, static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(walk.items.size(), c.items) << (c.name ? c.name : "");
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(platform::GetLastError(), c.error);
    }
  }
}

// Deletes from both layers through the same two commands and checks each layer in its own way: the
// overlay text for hidden entries, the platform's registry calls for visible ones.
TEST_F(QdreRegistryTest, DeletesHiddenAndVisibleEntries) {
  const Wide run(kRunKey);
  // Returns the error and not the status, so callers can compare against the exact code. The check
  // inside makes sure the two agree.
  const auto deleteValue = [&](const char* name) {
    const Wide wideName(name);
    RootkitRegistryRecord record{kHklm, run.get(), wideName.get(), {0, 0, 0}, nullptr, nullptr};
    std::uint32_t error = 0xFFFF;
    const std::int32_t status = QDRECall(handle_, QDRE_CMD_DELETE_VALUE, &record, &error);
    EXPECT_EQ(status == QDRE_STATUS_SUCCESS, error == 0) << name;
    return error;
  };
  const auto deleteKey = [&](const std::string& key) {
    const Wide wideKey(key);
    RootkitRegistryRecord record{kHklm, wideKey.get(), nullptr, {0, 0, 0}, nullptr, nullptr};
    std::uint32_t error = 0xFFFF;
    QDRECall(handle_, QDRE_CMD_DELETE_KEY, &record, &error);
    return error;
  };
  EXPECT_EQ(deleteValue("UPDATER"), 0u);
  EXPECT_EQ(OverlayText().find("Updater"), std::string::npos);
  EXPECT_EQ(deleteValue("Visible"), 0u);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Reads the value through the platform and not the engine, which proves that it left the
  // machine's registry and is not just missing from the engine's view.
  EXPECT_EQ(platform::RegQueryValueEx(key, "Visible", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  platform::RegCloseKey(key);
  EXPECT_EQ(deleteValue("Visible"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(deleteKey(std::string(kRunKey) + "\\Ghost"), 0u);
  EXPECT_EQ(OverlayText().find("Ghost"), std::string::npos);
  // Sub still holds the value Inner and Ghost held x, so a key need not be empty to be deleted, in
  // contrast to folders.
  EXPECT_EQ(deleteKey(std::string(kRunKey) + "\\Sub"), 0u);
  EXPECT_FALSE(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kRunKey) + "\\Sub", 0, KEY_READ, &key) ==
               ERROR_SUCCESS);
  EXPECT_EQ(deleteKey(std::string(kRunKey) + "\\Sub"), ERROR_FILE_NOT_FOUND);
  // An empty path stands for the root of the hive, which must not be deleted.
  EXPECT_EQ(deleteKey(""), ERROR_ACCESS_DENIED);
  const std::vector<std::string> log = ActionLog();
  // Seven delete commands were sent, three for values and four for keys, and the refused ones
  // count as well. Log lines keep the caller's spelling, hence UPDATER and not Updater.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0], "delete value HKLM\\" + std::string(kRunKey) + "\\UPDATER: ok");
  EXPECT_EQ(log[3], "delete key HKLM\\" + std::string(kRunKey) + "\\Ghost: ok");
  EXPECT_EQ(log[5], "delete key HKLM\\" + std::string(kRunKey) + "\\Sub: error 2");
}

// What the process walk hands over.
struct ProcessWalk {
  std::vector<std::string> items;
  // Used purely for its address: a module item has to point back at the process item handed over
  // before it.
  const RootkitProcessItem* lastProcess = nullptr;
  std::uint32_t handle = 0;
  // Number of items after which the callback stops the walk. At -1 it matches no count, so the
  // walk runs to its end.
  int stopAfter = -1;
};

// Renders processes, modules and hooks in the order received. A thread appears as its id, an s if
// its flags are set, and its start address, so 1241s@200 is a suspended thread 1241 starting at
// 200.
std::int32_t CollectProcess(std::int32_t type, void* item, void* context) {
  auto* walk = static_cast<ProcessWalk*>(context);
  std::string text;
  if (type == QDRE_ITEM_PROCESS) {
    const auto* process = static_cast<const RootkitProcessItem*>(item);
    walk->lastProcess = process;
    text = "process " + std::to_string(process->processId) + " " + Narrow(process->imagePath) + " threads";
    for (std::uint32_t i = 0; i < process->threadCount; ++i) {
      text += " " + std::to_string(process->threads[i].threadId) + (process->threads[i].flags != 0 ? "s" : "");
      RootkitThreadStartAddress start{};
      // Asks for the start address from inside the walk, passing the thread entry it was just
      // given. The engine must therefore accept another command on the same handle while a walk is
      // under way.
      EXPECT_EQ(QDRECall(walk->handle, QDRE_CMD_THREAD_START_ADDRESS,
                         const_cast<RootkitThreadEntry*>(&process->threads[i]), &start),
                0);
      text += "@" + std::to_string(start.win32StartAddress);
    }
    if (process->hidden != 0) text += " (hidden)";
  } else if (type == QDRE_ITEM_MODULE) {
    const auto* module = static_cast<const RootkitModuleItem*>(item);
    EXPECT_EQ(module->process, walk->lastProcess);
    text = "module " + Narrow(module->modulePath) + " " + std::to_string(module->imageBase) +
           (module->hidden ? " (hidden)" : "");
  } else {
    // Anything else is taken to be a user-mode hook. The item type is printed as a number: 10 for
    // the iat line and 14 for the ring3 line of the overlay.
    const auto* hook = static_cast<const RootkitHookItem*>(item);
    text = "hook " + std::to_string(type) + " pid " + std::to_string(hook->processId) + " " +
           Narrow(hook->rootkitModulePath);
  }
  walk->items.push_back(text);
  // Counted after the push, so with 2 the second item is still recorded before the walk stops.
  return static_cast<int>(walk->items.size()) == walk->stopAfter ? 1 : 0;
}

class QdreProcessTest : public QdreTest {
 protected:
  void SetUp() override {
    QdreTest::SetUp();
    // Two processes, of which pid 20 is marked visible. Both hooks name the same module in
    // C:\Hidden, and the memory line gives pid 1234 eight readable bytes at address 4096.
    WriteOverlay("process pid=1234 path=C:\\Hidden\\evil.exe threads=1240@100,1241@200\n"
                 "process pid=20 path=C:\\Windows\\explorer.exe threads=21@300 visible\n"
                 "module pid=1234 path=C:\\Hidden\\evil.dll base=4096 size=8192\n"
                 "memory pid=1234 base=4096 text=MZ-image\n"
                 "hook type=iat pid=1234 rootkit-module=C:\\Hidden\\evil.dll target-function=CreateFileW\n"
                 "hook type=ring3 pid=20 rootkit-module=C:\\Hidden\\evil.dll target-address=0x77000000\n");
    handle_ = Open();
  }

  // The three flags choose which items accompany the processes. The status is handed back only if
  // the caller asks for it, so plain uses can compare the returned list directly.
  std::vector<std::string> Walk(std::uint32_t modules, std::uint32_t iat, std::uint32_t ring3, int stopAfter = -1,
                                std::int32_t* status = nullptr) {
    ProcessWalk walk;
    walk.handle = handle_;
    walk.stopAfter = stopAfter;
    RootkitProcessWalkRequest request{1, modules, iat, ring3, modules ? 5u : 0u, &CollectProcess, &walk};
    const std::int32_t result = QDRECall(handle_, QDRE_CMD_PROCESS_WALK, &request, nullptr);
    if (status != nullptr) *status = result;
    return walk.items;
  }

  // A thread is named by process and thread id together, and the engine has to check that they
  // belong together. Suspending and terminating share this request format.
  std::int32_t Thread(std::int32_t command, std::uint32_t pid, std::uint32_t tid) {
    RootkitThreadRequest request{pid, tid};
    std::uint32_t error = 0xFFFF;
    const std::int32_t status = QDRECall(handle_, command, &request, &error);
    EXPECT_EQ(status == 0, error == 0);
    return status;
  }

  std::uint32_t handle_ = 0;
};

TEST_F(QdreProcessTest, WalkReportsProcessesModulesAndUserHooks) {
  // Each process is followed by its own modules and then its hooks. Pid 20 comes before 1234
  // although the overlay lists them the other way round.
  EXPECT_EQ(Walk(1, 1, 1), (std::vector<std::string>{
                               "process 20 C:\\Windows\\explorer.exe threads 21@300",
                               "hook 14 pid 20 C:\\Hidden\\evil.dll",
                               "process 1234 C:\\Hidden\\evil.exe threads 1240@100 1241@200 (hidden)",
                               "module C:\\Hidden\\evil.dll 4096 (hidden)",
                               "hook 10 pid 1234 C:\\Hidden\\evil.dll",
                           }));
  // With the flags off, just the two processes are left.
  EXPECT_EQ(Walk(0, 0, 0).size(), 2u);
  std::int32_t status = 0;
  EXPECT_EQ(Walk(1, 1, 1, 2, &status).size(), 2u);
  EXPECT_EQ(status, QDRE_STATUS_STOPPED);
}

TEST_F(QdreProcessTest, ThreadsMemoryAndKilling) {
  EXPECT_EQ(Thread(QDRE_CMD_SUSPEND_THREAD, 1234, 1241), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Thread(QDRE_CMD_TERMINATE_THREAD, 1234, 1240), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(Thread(QDRE_CMD_TERMINATE_THREAD, 1234, 21), QDRE_STATUS_FAILED);  // a thread of another process
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  // Both actions must show up in the next walk: 1240 is gone and 1241 carries the suspended mark.
  // Index 1 is process 1234, which follows pid 20.
  EXPECT_EQ(Walk(0, 0, 0).at(1), "process 1234 C:\\Hidden\\evil.exe threads 1241s@200 (hidden)");

  struct Case {
    std::uint32_t pid;
    std::uintptr_t address;
    std::uint32_t size;
    DWORD error;
  };
  // The readable range is 4096 up to, but not including, 4104. Six bytes from 4098 end exactly at
  // its limit and seven go one over, which is a partial copy. Starting at 4090 is partial too, as
  // the range is just overlapped. Address 9000 touches nothing, and pid 999 does not exist.
  const Case cases[] = {
      {1234, 4096, 8, ERROR_SUCCESS},      {1234, 4098, 6, ERROR_SUCCESS},  {1234, 4098, 7, ERROR_PARTIAL_COPY},
      {1234, 4090, 8, ERROR_PARTIAL_COPY}, {1234, 9000, 1, ERROR_NOACCESS}, {999, 4096, 1, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size);
    RootkitMemoryReadRequest read{c.pid, reinterpret_cast<const void*>(c.address), c.size, buffer.data()};
    std::uint32_t error = 0xFFFF;
    EXPECT_EQ(QDRECall(handle_, QDRE_CMD_READ_MEMORY, &read, &error), c.error == 0 ? 0 : QDRE_STATUS_FAILED);
    EXPECT_EQ(error, c.error) << c.address << " " << c.size;
    if (c.error == 0) {
      // The address minus the base gives the offset into the text: 4098 is offset 2, so the
      // expected bytes are "-image".
      EXPECT_EQ(std::string(buffer.data(), c.size), std::string("MZ-image").substr(c.address - 4096));
    }
  }

  std::uint32_t pid = 1234;
  EXPECT_EQ(QDRECall(handle_, QDRE_CMD_KILL_PROCESS, &pid, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(QDRECall(handle_, QDRE_CMD_KILL_PROCESS, &pid, nullptr), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  // Pid 4 is the Windows system process. It is refused with access denied, whereas a pid that no
  // longer exists is an invalid parameter.
  std::uint32_t system = 4;
  EXPECT_EQ(QDRECall(handle_, QDRE_CMD_KILL_PROCESS, &system, nullptr), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  // Killing a process takes its module and its hook out of the walk with it.
  EXPECT_EQ(Walk(1, 1, 1), (std::vector<std::string>{"process 20 C:\\Windows\\explorer.exe threads 21@300",
                                                     "hook 14 pid 20 C:\\Hidden\\evil.dll"}));
  EXPECT_EQ(ActionLog(), (std::vector<std::string>{"suspend thread 1234.1241: ok", "terminate thread 1234.1240: ok",
                                                   "terminate thread 1234.21: error 87", "kill process 1234: ok",
                                                   "kill process 1234: error 87", "kill process 4: error 5"}));
}

// A child of this test running a program; ended and reaped at the latest when it goes.
class Child {
 public:
  // The argument 30 makes sleep run for half a minute: longer than the test should need, yet short
  // enough to end by itself if the cleanup is missed. A failed spawn leaves -1 as the pid.
  explicit Child(const std::string& program) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() {
    // Essential before the kill: a pid of -1 would signal every process this user may signal, and
    // 0 the test's own process group. The wait after the kill reaps the child, so no zombie is
    // left.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same pid a second time, when the system may already have given
  // that number to another process.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return pid_; }
  // Waits for the end; true when a signal ended it.
  bool EndedBySignal() {
    // Blocks until the child has ended. Clearing the pid afterwards keeps the destructor from
    // signalling a number that is no longer this child's. A sleep that ran out normally gives
    // false.
    int status = 0;
    const bool signalled = ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status);
    pid_ = -1;
    return signalled;
  }

 private:
  pid_t pid_ = -1;
};

// Asked by the overlay, the engine sees the machine's own processes as an engine on a real
// machine does: a child of this test, started from a program on drive C:, is walked as a
// visible process with its module and ended; this process's memory is read as it is.
TEST_F(QdreProcessTest, TheMachinesOwnProcessesWhenTheOverlayAsksForThem) {
  std::filesystem::create_directories(HostPath("C:\\Bin"));
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), HostPath("C:\\Bin\\sleep"));
  // The execute bit is what the spawn needs. The copy lies below drive C: so that the engine can
  // report it under a Windows path.
  std::filesystem::permissions(HostPath("C:\\Bin\\sleep"), std::filesystem::perms::owner_all);
  Child child(HostPath("C:\\Bin\\sleep"));
  ASSERT_GT(child.Pid(), 0);
  // Ends at the word threads because the thread ids and start addresses of a real process cannot
  // be known in advance. The helper below therefore compares beginnings and not whole items.
  const std::string item = "process " + std::to_string(child.Pid()) + " C:\\Bin\\sleep threads";
  const auto has = [](const std::vector<std::string>& items, const std::string& prefix) {
    return std::any_of(items.begin(), items.end(), [&](const std::string& i) { return i.rfind(prefix, 0) == 0; });
  };
  const std::string secret = "memory of this very process";
  std::vector<char> buffer(secret.size());
  // The address is that of a string in this very process, so a successful read proves that live
  // memory was read and not text from the overlay.
  RootkitMemoryReadRequest read{static_cast<std::uint32_t>(::getpid()), secret.data(),
                                static_cast<std::uint32_t>(secret.size()), buffer.data()};
  std::uint32_t error = 0xFFFF;

  // Not asked: the overlay's processes are all there is.
  EXPECT_FALSE(has(Walk(1, 0, 0), item));
  EXPECT_EQ(QDRECall(handle_, QDRE_CMD_READ_MEMORY, &read, &error), QDRE_STATUS_FAILED);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);

  // Replaces the overlay while the handle stays open, and the next walk must already follow it
  // without a new initialisation. Process 1234 has no threads in the new text, which the expected
  // item below confirms.
  WriteOverlay("machine processes=yes\nprocess pid=1234 path=C:\\Hidden\\evil.exe\n");
  const std::vector<std::string> items = Walk(1, 0, 0);
  EXPECT_TRUE(has(items, item)) << ::testing::PrintToString(items);
  EXPECT_TRUE(has(items, "module C:\\Bin\\sleep ")) << ::testing::PrintToString(items);
  EXPECT_TRUE(has(items, "process 1234 C:\\Hidden\\evil.exe threads (hidden)"));
  ASSERT_EQ(QDRECall(handle_, QDRE_CMD_READ_MEMORY, &read, &error), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), secret);

  std::uint32_t pid = static_cast<std::uint32_t>(child.Pid());
  EXPECT_EQ(QDRECall(handle_, QDRE_CMD_KILL_PROCESS, &pid, nullptr), QDRE_STATUS_SUCCESS);
  // Waiting for the child shows that the kill reached a real process by signal and was not merely
  // recorded in the log.
  EXPECT_TRUE(child.EndedBySignal());
  EXPECT_EQ(ActionLog(), std::vector<std::string>{"kill process " + std::to_string(pid) + ": ok"});
}

// Keeps the fields of the two kinds of hook the test looks at. The path strings are converted
// during the callback, so they remain usable however long the engine keeps the originals.
struct HookWalk {
  std::vector<std::int32_t> types;
  RootkitHookItem ssdt{};
  std::string ssdtTarget;
  std::string ssdtRootkit;
  std::string device;
  std::string driver;
  std::uint32_t irp = 0;
  std::uint32_t fastIo = 0;
  // Starts at 7, a value that is neither shown nor hidden, so the later check for 0 cannot pass
  // unless a device hook really arrived.
  std::uint32_t deviceHidden = 7;
  bool processPathAbsent = false;
};

std::int32_t CollectHook(std::int32_t type, void* item, void* context) {
  auto* walk = static_cast<HookWalk*>(context);
  // The type is recorded for every item, including kinds not examined further, so the test can
  // check exactly which hooks came and in what order.
  walk->types.push_back(type);
  if (type == QDRE_ITEM_HOOK_SSDT) {
    walk->ssdt = *static_cast<const RootkitHookItem*>(item);
    walk->ssdtTarget = walk->ssdt.targetFunctionName;
    walk->ssdtRootkit = Narrow(walk->ssdt.rootkitModulePath);
    walk->processPathAbsent = walk->ssdt.processPath == nullptr;
  } else if (type == QDRE_ITEM_HOOK_DEVICE) {
    const auto* device = static_cast<const RootkitDeviceHookItem*>(item);
    walk->device = Narrow(device->deviceName);
    walk->driver = Narrow(device->driverName);
    walk->irp = device->irpMajorFunction;
    walk->fastIo = device->fastIo;
    walk->deviceHidden = device->hook.hidden;
  }
  return 0;
}

TEST_F(QdreTest, HookWalkHonoursTheKindsAndRepairsTheServiceTable) {
  WriteOverlay(
      "hook type=ssdt index=17 target-module=C:\\Windows\\system32\\ntoskrnl.exe target-function=NtOpenProcess "
      "target-address=0x80500000 rootkit-module=C:\\Windows\\system32\\drivers\\hide.sys rootkit-address=0xF7A01000 "
      "target-code=8BFF55 rootkit-code=E90000\n"
      "hook type=idt index=3\n"
      "hook type=device device=\\Device\\Harddisk0\\DR0 driver=\\Driver\\Disk irp=3 fastio visible\n"
      "hook type=iat pid=50\n");
  const std::uint32_t handle = Open();
  HookWalk walk;
  // The mask selects two kinds out of the four in the overlay, so the idt and iat lines must stay
  // out. The types expected below are 6 for the service table and 12 for the device.
  RootkitHookWalkRequest request{1, QDRE_HOOK_KIND_SSDT | QDRE_HOOK_KIND_DEVICE, 1, 5, &CollectHook, &walk};
  ASSERT_EQ(QDRECall(handle, QDRE_CMD_HOOK_WALK, &request, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(walk.types, (std::vector<std::int32_t>{6, 12}));
  EXPECT_EQ(walk.ssdt.hidden, 1u);
  EXPECT_EQ(walk.ssdt.ssdtIndex, 17u);
  EXPECT_EQ(walk.ssdtTarget, "NtOpenProcess");
  EXPECT_EQ(walk.ssdt.targetFunctionAddress, 0x80500000u);
  EXPECT_EQ(walk.ssdtRootkit, "C:\\Windows\\system32\\drivers\\hide.sys");
  // The code is given as hex digits: 8BFF55 is three bytes, the last of them 0x55.
  EXPECT_EQ(walk.ssdt.codeLength, 3u);
  EXPECT_EQ(walk.ssdt.targetCode[2], 0x55);
  EXPECT_TRUE(walk.processPathAbsent);
  EXPECT_EQ(walk.device, "\\Device\\Harddisk0\\DR0");
  EXPECT_EQ(walk.driver, "\\Driver\\Disk");
  EXPECT_EQ(walk.irp, 3u);
  EXPECT_EQ(walk.fastIo, 1u);
  EXPECT_EQ(walk.deviceHidden, 0u);

  // The right index with an address four bytes off the overlay's target-address. A repair must
  // name the original function's address correctly, otherwise it is refused.
  RootkitSsdtRepairRequest wrong{17, 0x80500004, 1};
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_REPAIR_SSDT, &wrong, nullptr), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  RootkitSsdtRepairRequest repair{17, 0x80500000, 1};
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_REPAIR_SSDT, &repair, nullptr), QDRE_STATUS_SUCCESS);
  // The first repair removed the hook, so repeating it finds nothing to repair and fails with
  // 1168.
  EXPECT_EQ(QDRECall(handle, QDRE_CMD_REPAIR_SSDT, &repair, nullptr), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);
  HookWalk after;
  RootkitHookWalkRequest everything{1, 0xFF, 1, 5, &CollectHook, &after};
  ASSERT_EQ(QDRECall(handle, QDRE_CMD_HOOK_WALK, &everything, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_EQ(after.types, (std::vector<std::int32_t>{7, 12}));  // IAT hooks come with their processes
  EXPECT_EQ(ActionLog().back(), "repair ssdt 17: error 1168");
}

// Shared by the module walk and the boot record walk, which fill different vectors. The records
// are copied whole so that they can be inspected after the walk.
struct RecordWalk {
  std::vector<RootkitSystemModuleItem> modules;
  std::vector<std::string> sectors;
  std::vector<RootkitBootHookRecord> hooks;
};

std::int32_t CollectRecord(std::int32_t type, void* item, void* context) {
  auto* walk = static_cast<RecordWalk*>(context);
  if (type == QDRE_ITEM_SYSTEM_MODULE) walk->modules.push_back(*static_cast<const RootkitSystemModuleItem*>(item));
  if (type == QDRE_ITEM_BOOT_SECTOR) {
    const auto* sector = static_cast<const RootkitSectorRecord*>(item);
    // Number, content, rootkit flag and module path separated by blanks. The content is taken by
    // length, as sector data need not end in a NUL.
    walk->sectors.push_back(std::to_string(sector->sectorNumber) + " " +
                            std::string(reinterpret_cast<const char*>(sector->data), sector->dataLength) + " " +
                            std::to_string(sector->rootkitFlag) + " " + Narrow(sector->rootkitModulePath));
  }
  if (type == QDRE_ITEM_BOOT_HOOK) walk->hooks.push_back(*static_cast<const RootkitBootHookRecord*>(item));
  return 0;
}

TEST_F(QdreTest, KernelModulesAndTheBootRecord) {
  WriteOverlay("sysmodule path=C:\\Windows\\system32\\drivers\\hide.sys base=0xF7A00000 size=0x4000 entry=0xF7A00100\n"
               "sysmodule path=C:\\Windows\\system32\\ntoskrnl.exe base=0x80400000 size=0x200000 visible\n"
               "sector number=0 text=BOOT rootkit dispatch=0x80100000 leads=0xF7A02000 module=C:\\x.sys\n"
               "sector number=1 text=DATA\n"
               "boothook rootkit-address=0xF7A03000 target-address=0x80101000 rootkit hex=AABB\n");
  const std::uint32_t handle = Open();
  RecordWalk walk;
  // One request serves both walks, because their item types do not overlap and the results
  // therefore cannot mix.
  RootkitCallbackRequest request{1, &CollectRecord, &walk};
  ASSERT_EQ(QDRECall(handle, QDRE_CMD_SYSTEM_MODULE_WALK, &request, nullptr), QDRE_STATUS_SUCCESS);
  ASSERT_EQ(walk.modules.size(), 2u);
  EXPECT_EQ(walk.modules[0].hidden, 1u);
  EXPECT_EQ(walk.modules[0].module.imageBase, 0xF7A00000u);
  EXPECT_EQ(walk.modules[0].module.entryPoint, 0xF7A00100u);
  EXPECT_EQ(Narrow(walk.modules[0].module.modulePath), "C:\\Windows\\system32\\drivers\\hide.sys");
  EXPECT_EQ(walk.modules[1].hidden, 0u);

  ASSERT_EQ(QDRECall(handle, QDRE_CMD_MBR_WALK, &request, nullptr), QDRE_STATUS_SUCCESS);
  // The second entry ends in a blank because that sector has no module path. The first carries
  // flag 1 and its module from the overlay line.
  EXPECT_EQ(walk.sectors, (std::vector<std::string>{"0 BOOT 1 C:\\x.sys", "1 DATA 0 "}));
  // The boot hook comes from the same walk as the sectors, not from the hook walk. The size is
  // asserted before the first record is read.
  ASSERT_EQ(walk.hooks.size(), 1u);
  EXPECT_EQ(walk.hooks[0].rootkitFunctionAddress, 0xF7A03000u);
  EXPECT_EQ(walk.hooks[0].targetFunctionAddress, 0x80101000u);
  EXPECT_EQ(walk.hooks[0].rootkitFlag, 1u);
  EXPECT_EQ(walk.hooks[0].details[1], 0xBB);
}

}  // namespace
