// The rootkit-engine queries of DuviroDigineUtils against the rootkit engine stand-in on
// a test machine with a hidden overlay.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/tests/RootkitFixture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using qdre::testkit::Wide;

// Holds no hive: the queries take the hive as a separate argument.
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Shared by the file, memory, process, service and registry queries. The handle_ and entry_ passed
// to the queries come from the base fixture, and a test calls OpenEngine after it has written its
// overlay and before it passes them on.
class RootkitQueriesTest : public RootkitFixture {
 protected:
  // A failed import leaves only this helper, not the test that called it.
  void Import(const std::string& body) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n" + body), ERROR_SUCCESS);
  }

  DuviroDigineUtils utils_;
};

TEST_F(RootkitQueriesTest, AHiddenFileIsReadThroughTheEngineAndInvisibleToTheFileLayer) {
  const char* path = "C:\\Windows\\system32\\drivers\\hide.sys";
  // The folder is real and only the file is hidden, so the file layer's miss is about the file and
  // not about its path.
  MakeHostFolder("C:\\Windows\\system32\\drivers");
  WriteOverlay("file path=C:\\Windows\\system32\\drivers\\hide.sys text=\"MZ rootkit driver\" attributes=0x6\n");
  ASSERT_TRUE(OpenEngine());

  EXPECT_FALSE(FileUtils::CheckFileExists(path));
  EXPECT_EQ(platform::GetFileAttributes(path), INVALID_FILE_ATTRIBUTES);
  // Same path, opposite answer: the overlay is visible through the engine entry only.
  EXPECT_TRUE(utils_.RECheckFileExists(handle_, entry_, path));

  // The limits are 1 byte and 1 MB (1 << 20), and the 17 bytes of text lie between them.
  // REReadFile takes the entry before the handle, the other way round from RECheckFileExists.
  const RootkitFileRead file = utils_.REReadFile(entry_, handle_, path, 1, 1 << 20);
  ASSERT_TRUE(file.read);
  EXPECT_FALSE(file.skipped);
  EXPECT_EQ(file.bytes.size(), 17u);
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), "MZ rootkit driver");
  // 0x6 is the hidden bit (2) plus the system bit (4), as set in the overlay line.
  EXPECT_EQ(file.attributes.dwFileAttributes, 0x6u);
  EXPECT_EQ(file.attributes.nFileSizeLow, 17u);
}

// The real entry, except that whole-file reads fail with ERROR_ACCESS_DENIED.
QDRECallFn gRealEntry = nullptr;
// A plain function has no state of its own, so the real entry is reached through the global.
// gRealEntry must be set before this is passed on, or the first command other than a file read
// calls a null pointer.
std::int32_t EntryFailingReads(std::uint32_t handle, std::int32_t command, void* in, void* out) {
  if (command == QDRE_CMD_READ_FILE) {
    platform::SetLastError(ERROR_ACCESS_DENIED);
    return QDRE_STATUS_FAILED;
  }
  return gRealEntry(handle, command, in, out);
}

TEST_F(RootkitQueriesTest, REReadFileReadsOnlyFilesWithinItsLimits) {
  WriteHostFile("C:\\Data\\hundred.bin", std::string(100, 'h'));
  WriteHostFile("C:\\Data\\empty.bin", "");
  // 0x100000010 is 4 GB plus 16 bytes: high word 1, low word 16. Judged by the low word alone the
  // file would look tiny and pass the limits.
  WriteOverlay("file path=C:\\Data\\huge.bin size=0x100000010\n");
  ASSERT_TRUE(OpenEngine());
  // There are three outcomes. The file is read, or it is skipped because it is empty or its size
  // is outside the limits, or both flags are false because it could not be read at all, as for
  // missing.bin.
  struct Case {
    const char* path;
    DWORD minSize;
    DWORD maxSize;
    bool read;
    bool skipped;
  };
  const Case cases[] = {
      {"C:\\Data\\hundred.bin", 100, 100, true, false},    // exactly the maximum, and the minimum
      {"C:\\Data\\hundred.bin", 101, 200, false, true},    // one byte below the minimum
      {"C:\\Data\\hundred.bin", 0, 99, false, true},       // one byte above the maximum
      {"C:\\Data\\empty.bin", 0, 100, false, true},        // nothing to read
      {"C:\\Data\\huge.bin", 0, 0xFFFFFFFF, false, true},  // 4 GB and more: the high word is set
      {"C:\\Data\\missing.bin", 0, 100, false, false},
  };
  for (const Case& c : cases) {
    const RootkitFileRead file = utils_.REReadFile(entry_, handle_, c.path, c.minSize, c.maxSize);
    EXPECT_EQ(file.read, c.read) << c.path << " " << c.minSize << "-" << c.maxSize;
    EXPECT_EQ(file.skipped, c.skipped) << c.path;
    // hundred.bin is the only file a row reads, so the size is 100 or nothing.
    EXPECT_EQ(file.bytes.size(), c.read ? 100u : 0u) << c.path;
  }
  const RootkitFileRead huge = utils_.REReadFile(entry_, handle_, "C:\\Data\\huge.bin", 0, 0xFFFFFFFF);
  ASSERT_FALSE(huge.read);
  EXPECT_TRUE(huge.attributesRead);
  EXPECT_EQ(huge.attributes.nFileSizeHigh, 1u);  // the attributes come back also for a skipped file

  // The replacement entry still answers the attribute query, so the size is known and within the
  // limits before the read itself fails. That is why the result is a failure and not a skip, and
  // why the size of 100 is still filled in.
  gRealEntry = entry_;
  const RootkitFileRead failed = utils_.REReadFile(&EntryFailingReads, handle_, "C:\\Data\\hundred.bin", 0, 100);
  EXPECT_FALSE(failed.read);
  EXPECT_FALSE(failed.skipped);
  EXPECT_EQ(failed.lastError, ERROR_ACCESS_DENIED);
  EXPECT_EQ(failed.attributes.nFileSizeLow, 100u);
}

TEST_F(RootkitQueriesTest, REReadMemoryReadsAProcessesMemory) {
  WriteOverlay("process pid=1234 path=C:\\Hidden\\evil.exe\nmemory pid=1234 base=0x10000000 text=MZ-image\n");
  ASSERT_TRUE(OpenEngine());
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // An address inside process 1234. It is only passed along and never dereferenced in this
  // process.
  const auto* base = reinterpret_cast<const void*>(std::uintptr_t{0x10000000});
  // The overlay text has exactly 8 characters, so the buffer is filled with no room for a
  // terminator and has to be turned into a string by length.
  ASSERT_TRUE(utils_.REReadMemory(buffer, base, sizeof buffer, 1234, entry_, handle_));
  EXPECT_EQ(std::string(buffer, sizeof buffer), "MZ-image");
  // A failed read leaves the buffer zeroed.
  EXPECT_FALSE(utils_.REReadMemory(buffer, base, sizeof buffer, 999, entry_, handle_));
  // The buffer still held "MZ-image" from the read above; zeroing it keeps a caller from taking
  // old bytes for the memory of process 999.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '\0'));
  // A null buffer and a size of 0 are both refused as bad input. The log line checked below
  // carries the size, so it comes from the second of these calls.
  EXPECT_FALSE(utils_.REReadMemory(nullptr, base, 8, 1234, entry_, handle_));
  EXPECT_FALSE(utils_.REReadMemory(buffer, base, 0, 1234, entry_, handle_));
  EXPECT_TRUE(Logged("DuviroDigineUtils::REReadMemory: bad input buffer, size<0>"));
}

TEST_F(RootkitQueriesTest, FindsTheProgramFileOfACommandLineThroughTheEngine) {
  WriteHostFile("C:\\Program Files\\App\\app.exe", "MZ");
  WriteHostFile("C:\\x\\y.dll", "MZ");
  MakeHostFolder("C:\\Windows");
  WriteOverlay("file path=C:\\Hidden\\evil.exe text=MZ\nfile path=C:\\Windows\\ghost.exe text=MZ\n");
  ASSERT_TRUE(OpenEngine());
  struct Case {
    const char* commandLine;
    const char* file;
  };
  // Results come back in upper case. Quotes and arguments are dropped, environment variables are
  // expanded, and a name without extension is tried as a program, so "C:\Hidden\evil" finds
  // EVIL.EXE although only the engine sees that file. For rundll32 the answer is the DLL, without
  // the entry name after the comma.
  const Case cases[] = {
      {"C:\\Progra~1\\App\\app -x", "C:\\PROGRA~1\\APP\\APP.EXE"},
      {"\"C:\\Hidden\\evil.exe\" /run 'now'", "C:\\HIDDEN\\EVIL.EXE"},
      {"C:\\Hidden\\evil", "C:\\HIDDEN\\EVIL.EXE"},
      {"%SystemRoot%\\ghost.exe -q", "C:\\WINDOWS\\GHOST.EXE"},
      {"rundll32 c:\\x\\y.dll,Entry", "C:\\X\\Y.DLL"},
      {"rundll32.exe c:\\x\\y.dll,Entry", ""},
      {"C:\\missing\\x.exe -q", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that a command line with no file must give an empty text and not what
    // the string held.
    std::string out = "stale";
    EXPECT_EQ(utils_.REGetFilePathFromPathWithCommand(handle_, entry_, c.commandLine, out), c.file) << c.commandLine;
  }
  std::string same = "C:\\Hidden\\evil.exe -a -b";
  // The command line points into the very string that receives the result, so the function has to
  // be done with its input before it writes the output.
  EXPECT_EQ(utils_.REGetFilePathFromPathWithCommand(handle_, entry_, same.c_str(), same), "C:\\HIDDEN\\EVIL.EXE");
}

TEST_F(RootkitQueriesTest, FindsTheProcessesOfAnExecutableAboveTheSystemProcesses) {
  // Pids 8, 1234 and 1300 run the same program, the last under another letter case and visible to
  // the system as well. Pid 8 must be left out as a system process, and pid 20 runs another
  // program.
  WriteOverlay("process pid=8 path=C:\\Hidden\\evil.exe\n"
               "process pid=1234 path=C:\\Hidden\\evil.exe\n"
               "process pid=1300 path=c:\\hidden\\EVIL.EXE visible\n"
               "process pid=20 path=C:\\Windows\\explorer.exe visible\n");
  ASSERT_TRUE(OpenEngine());
  // The 77 shows that the list is replaced and not added to; the second search, which finds
  // nothing, leaves it empty.
  std::list<DWORD> pids = {77};
  utils_.REFindProcessIDByExePath(handle_, entry_, "C:\\HIDDEN\\evil.exe", pids);
  EXPECT_EQ(pids, (std::list<DWORD>{1234, 1300}));
  utils_.REFindProcessIDByExePath(handle_, entry_, "C:\\nothing.exe", pids);
  EXPECT_TRUE(pids.empty());
  // Called directly with no item and no context, the callback must log and return without touching
  // either pointer.
  EXPECT_EQ(DuviroDigineUtils::REFindPidCallback(0, nullptr, nullptr), 1);
  EXPECT_TRUE(Logged("DuviroDigineUtils::REFindPidCallback: bad input params"));
}

// Sets up one view of the registry from two sources. Visible and Nothing are in the ordinary
// registry, while Updater and the Ghost key exist only in the overlay. The engine is already open
// when a test body starts, so these tests do not call OpenEngine.
class RootkitRegistryQueriesTest : public RootkitQueriesTest {
 protected:
  void SetUp() override {
    RootkitQueriesTest::SetUp();
    Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
           "\"Visible\"=\"C:\\\\Program Files\\\\app.exe\"\n"
           "\"Nothing\"=hex(0):\n");
    WriteOverlay("value key=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run name=Updater type=expand_sz "
                 "text=\"C:\\Hidden\\evil.exe\"\n"
                 "key path=HKLM\\SOFTWARE\\Ghost\\Inner\n");
    ASSERT_TRUE(OpenEngine());
  }
};

TEST_F(RootkitRegistryQueriesTest, KeysAndValuesOnlyTheEngineSeesExist) {
  DWORD lastError = 0;
  EXPECT_TRUE(utils_.RERegistryKeyExists(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, &lastError));
  // The overlay names only Ghost\Inner; the parent key exists because of it and is found in any
  // letter case.
  EXPECT_TRUE(utils_.RERegistryKeyExists(handle_, entry_, HKEY_LOCAL_MACHINE, "SOFTWARE\\GHOST", nullptr));
  EXPECT_TRUE(utils_.RERegistryKeyExists(handle_, entry_, HKEY_LOCAL_MACHINE, "SOFTWARE\\Ghost\\Inner", nullptr));
  EXPECT_FALSE(utils_.RERegistryKeyExists(handle_, entry_, HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", &lastError));
  EXPECT_EQ(lastError, ERROR_NOT_FOUND);
  // The counterpart to the engine's answer: the ordinary registry functions do not see the key.
  EXPECT_FALSE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ghost"));

  // Starts at a value that success does not give, so the 0 checked below must have been written by
  // the call.
  std::uint32_t status = 0xFFFF;
  EXPECT_TRUE(utils_.RERegistryValueExists(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "updater", &status));
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(utils_.RERegistryValueExists(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "Visible", nullptr));
  EXPECT_FALSE(utils_.RERegistryValueExists(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "Absent", nullptr));
  // A null name is refused and logged; it is not read as the key's default value.
  EXPECT_FALSE(utils_.RERegistryValueExists(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, nullptr, nullptr));
  EXPECT_TRUE(Logged("DuviroDigineUtils::RERegistryValueExists: bad RE input params"));
}

TEST_F(RootkitRegistryQueriesTest, QueriesAValueThroughTheEngine) {
  struct Case {
    const char* key;
    const char* name;
    int result;
    DWORD type;
    std::string text;
  };
  // Result 0 means read, 1 that the key is missing, 2 that the value is missing or has type 0, and
  // -2 that the input was refused. The 77 and "untouched" are the starting contents, which must
  // survive unless the result is 0.
  const Case cases[] = {
      {kRunKey, "Updater", 0, REG_EXPAND_SZ, "C:\\Hidden\\evil.exe"},
      {kRunKey, "VISIBLE", 0, REG_SZ, "C:\\Program Files\\app.exe"},
      {kRunKey, "Absent", 2, 77, "untouched"},
      {kRunKey, "Nothing", 2, 77, "untouched"},  // a value of type 0 is not read
      {"SOFTWARE\\Missing", "x", 1, 77, "untouched"},
      {kRunKey, nullptr, -2, 77, "untouched"},
      {"", "x", -2, 77, "untouched"},
  };
  for (const Case& c : cases) {
    DWORD type = 77;
    std::vector<BYTE> data = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
    EXPECT_EQ(utils_.REQueryRegistryValue(handle_, entry_, HKEY_LOCAL_MACHINE, c.key, c.name, &type, data), c.result)
        << c.key << " " << (c.name ? c.name : "(null)");
    EXPECT_EQ(type, c.type) << c.key;
    // Data that was read is UTF-16 with a terminator, so the last two bytes are cut off before
    // converting. On other results the vector still holds the nine plain characters, which must
    // not be converted.
    const std::string text =
        c.result == 0 ? platform::Utf16LeToUtf8(data.data(), data.size() - 2) : std::string(data.begin(), data.end());
    EXPECT_EQ(text, c.text) << c.key;
  }
  EXPECT_TRUE(Logged("DuviroDigineUtils::REQueryRegistryValue: bad RE input params"));
}

TEST_F(RootkitRegistryQueriesTest, DeletesKeysAndValuesAndLogsWhatFailed) {
  EXPECT_TRUE(utils_.REDeleteRegistryValue(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "Updater"));
  EXPECT_FALSE(utils_.RERegistryValueExists(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "Updater", nullptr));
  EXPECT_TRUE(utils_.REDeleteRegistryValue(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "Visible"));
  // Visible is a real registry value, so the deletion through the engine must show in the ordinary
  // registry too.
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, kRunKey, "Visible", nullptr));
  EXPECT_TRUE(utils_.REDeleteRegistryKey(handle_, entry_, HKEY_LOCAL_MACHINE, "SOFTWARE\\Ghost"));
  // Deleting Ghost takes its subkey along.
  EXPECT_FALSE(utils_.RERegistryKeyExists(handle_, entry_, HKEY_LOCAL_MACHINE, "SOFTWARE\\Ghost\\Inner", nullptr));

  // The failure lines carry the hive as a number and the key and value as texts.
  EXPECT_FALSE(utils_.REDeleteRegistryValue(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, "Absent"));
  // 0x80000002 is the number of HKEY_LOCAL_MACHINE.
  EXPECT_TRUE(Logged("2|QDTE|DuviroDigineUtils::REDeleteRegistryValue: failed to delete reg value, key<0x80000002\\" +
                     std::string(kRunKey) + "> value<Absent>, err<2>"));
  EXPECT_FALSE(utils_.REDeleteRegistryKey(handle_, entry_, HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"));
  EXPECT_TRUE(
      Logged("2|QDTE|DuviroDigineUtils::REDeleteRegistryKey: failed to delete reg key<0x80000002\\SOFTWARE\\Missing> "
             "err<2>"));
  // The lines logged above contain "failed to delete" too, so the log is emptied before checking
  // that a refused call does not write it.
  LoggedLines().clear();
  EXPECT_FALSE(utils_.REDeleteRegistryValue(handle_, entry_, HKEY_LOCAL_MACHINE, kRunKey, nullptr));
  EXPECT_FALSE(Logged("failed to delete"));
  // One entry for each deletion that reached the engine: Updater, Visible, Ghost, Absent and
  // Missing. The call with the null name was turned away earlier and left none.
  EXPECT_EQ(ActionLog().size(), 5u);
}

TEST_F(RootkitQueriesTest, ALockedThreatFileIsUnlockedAndThenRemoved) {
  const char* path = "C:\\Threats\\locked.exe";
  WriteHostFile(path, "MZ threat");
  SetLocked(path);
  ASSERT_TRUE(OpenEngine());
  // Shows first that the lock works on the ordinary file layer; otherwise the later success would
  // prove nothing.
  EXPECT_FALSE(platform::DeleteFile(path));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);

  const Wide widePath(path);
  // Points into widePath, which has to live as long as the calls that use it. The cast is needed
  // because the entry takes its input as a non-const pointer.
  auto* text = const_cast<QDREWChar*>(widePath.get());
  EXPECT_EQ(entry_(handle_, QDRE_CMD_DELETE_FILE, text, nullptr), QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  // Both outputs start with values that success does not leave, so the zeros below show that
  // REUnlockFile wrote them.
  DWORD error = 0xFFFF;
  int apiResult = -1;
  ASSERT_TRUE(utils_.REUnlockFile(handle_, entry_, path, &error, &apiResult));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(apiResult, 0);
  // The same command on the same path as before; only the unlock in between makes it succeed.
  ASSERT_EQ(entry_(handle_, QDRE_CMD_DELETE_FILE, text, nullptr), QDRE_STATUS_SUCCESS);
  EXPECT_FALSE(HostFileExists(path));
  EXPECT_FALSE(utils_.RECheckFileExists(handle_, entry_, path));
  // Gone: the engine says why; without a handle it is not asked.
  EXPECT_FALSE(utils_.REUnlockFile(handle_, entry_, path, &error, &apiResult));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(apiResult, QDRE_STATUS_FAILED);
  EXPECT_FALSE(utils_.REUnlockFile(0, entry_, path, &error, &apiResult));
  // The list must match exactly. The ordinary DeleteFile, the existence check and the unlock with
  // handle 0 leave no entry. Error 32 is the sharing violation, error 2 the missing file.
  EXPECT_EQ(ActionLog(),
            (std::vector<std::string>{
                "delete file C:\\Threats\\locked.exe: error 32", "unlock file C:\\Threats\\locked.exe: ok",
                "delete file C:\\Threats\\locked.exe: ok", "unlock file C:\\Threats\\locked.exe: error 2"}));
}

TEST_F(RootkitQueriesTest, FindsTheServiceThatRunsAFile) {
  WriteHostFile("C:\\Windows\\system32\\drivers\\evil.sys", "MZ");
  WriteHostFile("C:\\Program Files\\App\\svc.exe", "MZ");
  // The image paths come in two forms: quoted with arguments, and relative to the Windows folder.
  // NoImage has no ImagePath at all, and the search has to get past it.
  Import("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\App]\n"
         "\"ImagePath\"=\"\\\"C:\\\\Program Files\\\\App\\\\svc.exe\\\" -k netsvcs\"\n\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Evil]\n"
         "\"ImagePath\"=\"system32\\\\drivers\\\\evil.sys\"\n\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NoImage]\n");
  struct Case {
    const char* file;
    const char* service;
  };
  const Case cases[] = {
      {"C:\\Program Files\\App\\svc.exe", "App"},
      {"c:\\windows\\system32\\drivers\\EVIL.SYS", "Evil"},
      {"C:\\Windows\\notepad.exe", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    // Old text in the output must not come back as the name of a service when none matches or the
    // file is null.
    std::string service = "stale";
    EXPECT_EQ(utils_.IsFileRunningAsService(c.file, service), c.service) << (c.file ? c.file : "(null)");
  }
  // With null control data the callback has nowhere to put a result, so it logs that and returns
  // true.
  EXPECT_TRUE(DuviroDigineUtils::ServiceDetectionInRegistryCb(HKEY_LOCAL_MACHINE, "x", nullptr, &utils_, "y", 1,
                                                              nullptr, nullptr));
  EXPECT_TRUE(Logged("DuviroDigineUtils::ServiceDetectionInRegistryCb: cbCtrlData pointer<"));
}

TEST_F(RootkitQueriesTest, WithoutTheRootkitLibraryEveryQueryAnswersNotAvailable) {
  WriteHostFile("C:\\Data\\file.bin", "content");
  // The folder exists but holds no library, so InitEnv fails for that reason. Setting the logger
  // still succeeds on the failed interface.
  std::filesystem::create_directories(HostPath("C:\\NoEngine"));
  QDREInterface missing;
  EXPECT_FALSE(missing.InitEnv("C:\\NoEngine", &CollectLog));
  EXPECT_TRUE(missing.SetLoggerCallback(&CollectLog));
  // Opens a working engine, so handle_ and entry_ are valid and each of the mixed pairs below
  // fails only because of its missing half.
  ASSERT_TRUE(OpenEngine());
  struct Engine {
    QDRECallFn entry;
    DWORD handle;
  };
  // No library at all, and a library without a handle: neither reaches the engine.
  for (const Engine e : {Engine{missing.Entry(), 0}, Engine{nullptr, handle_}, Engine{entry_, 0}}) {
    const RootkitFileRead file = utils_.REReadFile(e.entry, e.handle, "C:\\Data\\file.bin", 0, 100);
    EXPECT_FALSE(file.read);
    // An unavailable engine is a failure, not a skip; skipped is kept for files turned down by
    // size.
    EXPECT_FALSE(file.skipped);
    char memory[4];
    // The buffer doubles as the address to read, which is harmless because the request never gets
    // as far as a read.
    EXPECT_FALSE(utils_.REReadMemory(memory, memory, sizeof memory, 1234, e.entry, e.handle));
    EXPECT_FALSE(utils_.RECheckFileExists(e.handle, e.entry, "C:\\Data\\file.bin"));
    std::string out = "stale";
    EXPECT_EQ(utils_.REGetFilePathFromPathWithCommand(e.handle, e.entry, "C:\\Data\\file.bin -x", out), "");
    std::list<DWORD> pids = {1};
    utils_.REFindProcessIDByExePath(e.handle, e.entry, "C:\\x.exe", pids);
    EXPECT_TRUE(pids.empty());
    DWORD lastError = 0;
    EXPECT_FALSE(utils_.RERegistryKeyExists(e.handle, e.entry, HKEY_LOCAL_MACHINE, "SOFTWARE", &lastError));
    EXPECT_FALSE(utils_.RERegistryValueExists(e.handle, e.entry, HKEY_LOCAL_MACHINE, "SOFTWARE", "x", nullptr));
    DWORD type = 0;
    std::vector<BYTE> data;
    // The same -2 as for bad input, and distinct from 1 and 2, which say that the key or value was
    // looked for and is missing.
    EXPECT_EQ(utils_.REQueryRegistryValue(e.handle, e.entry, HKEY_LOCAL_MACHINE, "SOFTWARE", "x", &type, data), -2);
    EXPECT_FALSE(utils_.REDeleteRegistryValue(e.handle, e.entry, HKEY_LOCAL_MACHINE, "SOFTWARE", "x"));
    EXPECT_FALSE(utils_.REDeleteRegistryKey(e.handle, e.entry, HKEY_LOCAL_MACHINE, "SOFTWARE\\X"));
    const LocatedFile located = utils_.GetFilePathfromRegistryLocations(
        e.handle, e.entry, {.hive = HKEY_LOCAL_MACHINE, .key = "SYSTEM\\CurrentControlSet\\Services\\Evil"});
    EXPECT_EQ(located.path, "");
    EXPECT_FALSE(located.hidden);
  }
  // Deletions through the engine are logged as actions, so an empty log shows that neither delete
  // call in the loop got through for any of the pairs.
  EXPECT_TRUE(ActionLog().empty());
}

}  // namespace
