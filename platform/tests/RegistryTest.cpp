/*
 * Drives the registry calls against the machine that MachineFixture sets up: keys and values are
 * made with RegCreateKeyEx, RegSetValueEx or RegImport and then read back, often by another path
 * or root to show where they really landed. Create, SetDword and GetDword shorten the common
 * calls. Two tests fork, because the store is shared between processes: one looks at what a read
 * batch sees while others write, the other at whether parallel writers lose values. Children
 * report through their exit status, and the parent waits for them before it reads. The last tests
 * make chosen calls fail on purpose.
 */
#include "platform/posix/faults.h"
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/inherited_stores.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

// The helpers are static and keep no state of their own, so forked children and a second thread
// can call them as well as the test body.
class RegistryTest : public MachineFixture {
 protected:
  // Returns an open handle that the caller must close. A failure is recorded with EXPECT because
  // ASSERT needs a function returning void; the test then goes on with whatever the call left in
  // key.
  static HKEY Create(HKEY root, const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(platform::RegCreateKeyEx(root, path, access, &key, nullptr), ERROR_SUCCESS) << path;
    return key;
  }
  // Hands back the raw error instead of checking it, as several tests expect the write to be
  // refused. The address of the parameter is enough, since it lives until the call returns.
  static LONG SetDword(HKEY key, const std::string& name, DWORD value) {
    return platform::RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // A value that fits but is not REG_DWORD gives ERROR_INVALID_DATA, so ERROR_SUCCESS here also
  // vouches for the type. Query errors come back unchanged.
  static LONG GetDword(HKEY key, const std::string& name, DWORD& value) {
    DWORD type = 0;
    DWORD size = sizeof value;
    const LONG error = platform::RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (error == ERROR_SUCCESS && type != REG_DWORD) return ERROR_INVALID_DATA;
    return error;
  }
};

// The same key is created, created again and opened under three spellings, and all must lead to
// the one value.
TEST_F(RegistryTest, CreatesEveryLevelAndNamesCompareWithoutCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Harrowind\\Debug", KEY_ALL_ACCESS, &key,
                                     &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(SetDword(key, "DebugMode", 1), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "DEBUGMODE", 7), ERROR_SUCCESS);  // the same value, other letters
  platform::RegCloseKey(key);

  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\HARROWIND\\debug", KEY_READ, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  platform::RegCloseKey(key);

  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Harrowind\\DEBUG", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(GetDword(key, "debugmode", value), ERROR_SUCCESS);
  // 7 and not 1: the write to DEBUGMODE replaced DebugMode's data, and no second value was added
  // beside it.
  EXPECT_EQ(value, 7u);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, QueryFollowsTheWin32SizeProtocol) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
  const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(platform::RegSetValueEx(key, "Blob", REG_BINARY, data, sizeof data), ERROR_SUCCESS);

  DWORD size = 0;
  DWORD type = 0;
  // Without a buffer the call only measures: it succeeds although size came in as 0, and sets size
  // to the 10 bytes a caller must provide.
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, REG_BINARY);

  BYTE small[4] = {};
  size = sizeof small;
  // 4 bytes cannot hold 10. The call fails, yet size still becomes 10, so that a caller can
  // allocate and ask again.
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);

  BYTE big[16] = {};
  size = sizeof big;
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", nullptr, big, &size), ERROR_SUCCESS);
  // On input size is the capacity, 16, and on output the length of the data, 10. It has to be set
  // again before each query with a buffer.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::memcmp(big, data, 10), 0);

  // A buffer without a size is refused, because the call could not tell how much it may write.
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", nullptr, big, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platform::RegQueryValueEx(key, "Missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, ErrorsAsWindowsGivesThem) {
  HKEY key = nullptr;
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // key started as null, so a failed open leaves no handle behind that a caller might use or
  // close.
  EXPECT_EQ(key, nullptr);

  // Creating a key with KEY_READ works; the access asked for then limits the handle, and it is the
  // later write through it that fails.
  HKEY readOnly = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ReadOnly", KEY_READ);
  EXPECT_EQ(SetDword(readOnly, "x", 1), ERROR_ACCESS_DENIED);
  platform::RegCloseKey(readOnly);
  // A handle is good for one close. The second close gets an error of its own and does not pass as
  // success.
  EXPECT_EQ(platform::RegCloseKey(readOnly), ERROR_INVALID_HANDLE);

  HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child");
  platform::RegCloseKey(parent);
  // Create also made Parent on the way to Child. A key that still has subkeys cannot be deleted,
  // so the order must be Child first, then Parent.
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_FILE_NOT_FOUND);
}

// Another process sets SOFTWARE\Batch's "v" and has ended when this returns.
void SetInOtherProcess(DWORD value) {
  const pid_t child = fork();
  // A failed ASSERT leaves only this helper, not the test that called it. The failure is still
  // recorded.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has to act as a process of its own, so what it took over through fork is dropped
    // before its first registry call.
    platform::DropInheritedStores();
    HKEY key = nullptr;
    bool done = platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Batch", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
    // The && keeps the write from running with a null key when the open failed.
    done = done && platform::RegSetValueEx(key, "v", REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                       ERROR_SUCCESS;
    // _exit ends the child without running the exit handlers and static destructors it inherited,
    // which belong to the parent's test run. The status is 0 only if both the open and the write
    // succeeded.
    _exit(done ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A batch of reads shares one snapshot; its own writes, other threads and its end each see
// what was written before them.
TEST_F(RegistryTest, ReadBatchSeesWhatWasWrittenBeforeEachWriteThreadAndEnd) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Batch");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  DWORD value = 0;
  {
    // The batch lasts until the closing brace of this block; its destructor ends it.
    const platform::RegistryReadBatch batch;
    // This first read gives the batch a snapshot in which v is 1. The child's write of 2 then
    // comes after it.
    ASSERT_EQ(GetDword(key, "v", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    SetInOtherProcess(2);
    // A write from within the batch, after another process wrote: no stale snapshot refuses it.
    ASSERT_EQ(SetDword(key, "own", 7), ERROR_SUCCESS);
    // Creating a key is a write as well, so it too must work in a batch whose first snapshot is
    // out of date.
    HKEY made = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(key, "Sub", KEY_ALL_ACCESS, &made, nullptr), ERROR_SUCCESS);
    platform::RegCloseKey(made);
    ASSERT_EQ(GetDword(key, "own", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(GetDword(key, "v", value), ERROR_SUCCESS);
    // The batch's own writes made it let go of the older snapshot. Had it been kept, v would still
    // read 1 here.
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(platform::RegOpenKeyEx(key, "Sub", 0, KEY_READ, &made), ERROR_SUCCESS);
    platform::RegCloseKey(made);

    ASSERT_EQ(GetDword(key, "v", value), ERROR_SUCCESS);  // the batch holds a snapshot again
    SetInOtherProcess(3);
    DWORD seen = 0;
    // Starts as an error, so the check below cannot pass unless the thread really stored its
    // result.
    LONG error = ERROR_INVALID_HANDLE;
    // The batch's snapshot was taken while v was 2, but another thread does not read from it and
    // must see 3. The join comes before error and seen are read, so the two threads never touch
    // them at once.
    std::thread([&] { error = GetDword(key, "v", seen); }).join();
    ASSERT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(seen, 3u);

    // Read once more inside the batch, so that it has a snapshot older than the write of 4 that
    // follows.
    ASSERT_EQ(GetDword(key, "v", value), ERROR_SUCCESS);
    SetInOtherProcess(4);
  }
  // The batch has ended, so the same thread must now see 4 and nothing left over from the last
  // snapshot.
  ASSERT_EQ(GetDword(key, "v", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 4u);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, AnOpenKeyDeletedMeanwhileAnswersKeyDeleted) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone");
  ASSERT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"), ERROR_SUCCESS);
  DWORD value = 0;
  // The value x never existed, yet the answer is ERROR_KEY_DELETED and not ERROR_FILE_NOT_FOUND:
  // the key is checked before the value is looked up. The handle itself stays valid and still has
  // to be closed.
  EXPECT_EQ(GetDword(key, "x", value), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(key, "x", 1), ERROR_KEY_DELETED);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, CurrentControlSetIsControlSet001) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Demo");
  ASSERT_EQ(SetDword(key, "Start", 3), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  // Written through CurrentControlSet and read through ControlSet001, so both paths must lead to
  // one key, not to two copies.
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Services\\Demo", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(GetDword(key, "Start", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, CurrentUserIsTheUsersHiveOfItsSid) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Mine");
  ASSERT_EQ(SetDword(key, "v", 9), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  HKEY users = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_USERS, "", 0, KEY_READ, &users), ERROR_SUCCESS);
  platform::RegCloseKey(users);
  HKEY mine = nullptr;
  // What was written under the current user must not show up at the same path in the machine's
  // hive.
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Mine", 0, KEY_READ, &mine), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TwoProcessesWritingOneStoreLoseNoValue) {
  // Each child writes 150 names of its own, p0_0 to p0_149 and p1_0 to p1_149. No name is written
  // twice, so a missing one means that one process wrote over the other's work.
  constexpr int kValues = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        // The key is opened and closed again for each value, which gives the two processes many
        // chances to interleave. Both may try to create SOFTWARE\Shared, and whichever comes
        // second must simply open it.
        HKEY key = nullptr;
        if (platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", KEY_ALL_ACCESS, &key, nullptr) !=
            ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
        if (SetDword(key, name, static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
        platform::RegCloseKey(key);
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  // Both children must have ended before the count below, or values still to be written would look
  // lost.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kValues; ++i) {
      // 0xFFFF lies outside the written range of 0 to 149, so a value that was never filled in
      // cannot pass for a right one.
      DWORD value = 0xFFFF;
      ASSERT_EQ(GetDword(key, "p" + std::to_string(c) + "_" + std::to_string(i), value), ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, EnumeratesSubKeysSortedAndValuesInInsertionOrder) {
  // The subkeys are given as beta, Alpha, GAMMA. Sorting without case gives Alpha, beta, GAMMA,
  // whereas sorting by bytes would put GAMMA before beta. The values z, a, M are in no sorted
  // order, so only the order of insertion can explain the result below.
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Enum\\beta]\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Enum\\Alpha]\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Enum\\GAMMA]\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Enum]\r\n"
                                "\"z\"=dword:00000001\r\n\"a\"=dword:00000002\r\n\"M\"=\"text\"\r\n"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  std::string name;
  DWORD index = 0;
  // Kept outside the loops so the code that ended them can be checked: only ERROR_NO_MORE_ITEMS
  // means the list was read to its end, and any other error would cut it short.
  LONG error;
  while ((error = platform::RegEnumKeyEx(key, index++, name, 4097)) == ERROR_SUCCESS) names.push_back(name);
  EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));
  EXPECT_EQ(platform::RegEnumKeyEx(key, 0, name, 5), ERROR_MORE_DATA);  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(platform::RegEnumKeyEx(key, 0, name, 6), ERROR_SUCCESS);

  names.clear();
  for (index = 0; (error = platform::RegEnumValue(key, index, name, 100, nullptr, nullptr, nullptr)) == ERROR_SUCCESS;
       ++index) {
    names.push_back(name);
  }
  EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "M"}));

  BYTE data[4];
  // Index 2 is M, the last value inserted. Offering 2 bytes makes the call fail, but it still
  // reports the type and the size needed.
  DWORD size = 2;
  DWORD type = 0;
  EXPECT_EQ(platform::RegEnumValue(key, 2, name, 100, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);  // "text" and its terminator in UTF-16
  EXPECT_EQ(type, REG_SZ);

  DWORD subKeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
  ASSERT_EQ(platform::RegQueryInfoKey(key, &subKeys, &longestKey, &values, &longestName, &longestData), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Name lengths are counted in characters without the terminator: Alpha and GAMMA give 5, while
  // RegEnumKeyEx needs room for 6. A caller has to add one.
  EXPECT_EQ(longestKey, 5u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(longestName, 1u);
  // Data lengths are in bytes and do include the terminator: \"text\" takes 4 * 2 + 2 = 10, more
  // than the 4 bytes of a dword.
  EXPECT_EQ(longestData, 10u);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingEachVisitedValueVisitsEveryValueOnce) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Run");
  for (int i = 0; i < 5; ++i) SetDword(key, "v" + std::to_string(i), static_cast<DWORD>(i));
  std::vector<std::string> seen;
  std::string name;
  DWORD index = 0;
  // index stays 0 on purpose. Once v0 is gone v1 stands at 0, and counting up would go on to v2
  // and miss it. The loop ends when no value is left.
  while (platform::RegEnumValue(key, index, name, 100, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    seen.push_back(name);
    // ASSERT and not EXPECT: if the delete failed, index 0 would name the same value again and the
    // loop would never end.
    ASSERT_EQ(platform::RegDeleteValue(key, name), ERROR_SUCCESS);  // the next value moves into its place
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, ImportsEveryValueFormAndDeletions) {
  // Takes in a byte order mark, bare \n line ends, a comment, a hex list continued on the next
  // line and a dword with one digit. Lines act in order: Gone is set and then removed, and Doomed
  // is made through its Child and then deleted together with it, which RegDeleteKey would refuse.
  ASSERT_EQ(platform::RegImport("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                                "; a comment\n"
                                "[HKEY_CURRENT_USER\\Software\\Fixture]\n"
                                "@=\"default\"\n"
                                "\"Quoted\"=\"say \\\"hi\\\" in C:\\\\dir\"\n"
                                "\"Count\"=dword:ffffffff\n"
                                "\"Bin\"=hex:01,02,\\\n  03\n"
                                "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                                "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                                "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
                                "\"Gone\"=dword:1\n"
                                "\"Gone\"=-\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Doomed\\Child]\n"
                                "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Doomed]\n"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Fixture", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The expected data is what is stored, byte for byte. Strings are UTF-16LE with a two-byte
  // terminator, so \"default\" takes 7 * 2 + 2 = 16 bytes, and numbers have their low byte first.
  const struct {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {"", REG_SZ, {'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}},
      {"Count", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"Bin", REG_BINARY, {1, 2, 3}},
      {"Expand", REG_EXPAND_SZ, {0x25, 0, 0x41, 0, 0x25, 0, 0, 0}},
      {"Multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
      {"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    BYTE data[64];
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(platform::RegQueryValueEx(key, c.name, &type, data, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    // The vector is built from the returned size, so data that is too long or too short fails as
    // well as wrong bytes.
    EXPECT_EQ(std::vector<BYTE>(data, data + size), c.data) << c.name;
  }
  BYTE text[128];
  DWORD size = sizeof text;
  ASSERT_EQ(platform::RegQueryValueEx(key, "Quoted", nullptr, text, &size), ERROR_SUCCESS);
  // size counts the UTF-16 terminator, and the 2 bytes are taken off so that it does not end up in
  // the converted text.
  EXPECT_EQ(platform::Utf16LeToUtf8(text, size - 2), "say \"hi\" in C:\\dir");
  EXPECT_EQ(platform::RegQueryValueEx(key, "Gone", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  platform::RegCloseKey(key);
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // The four bad texts fail for different faults: no header line, a value before any key, letters
  // that are not hex digits, and a root that does not exist. All give the same error.
  EXPECT_EQ(platform::RegImport("not a registry file"), ERROR_INVALID_DATA);
  EXPECT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\"orphan\"=dword:1\n"), ERROR_INVALID_DATA);
  EXPECT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"v\"=dword:xyz\n"),
            ERROR_INVALID_DATA);
  EXPECT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\X]\n"), ERROR_INVALID_DATA);
}

TEST_F(RegistryTest, UsersHiveHoldsTheStandardProfiles) {
  HKEY users = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_USERS, "", 0, KEY_READ, &users), ERROR_SUCCESS);
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; platform::RegEnumKeyEx(users, i, name, 4097) == ERROR_SUCCESS; ++i) names.push_back(name);
  const std::string sid = platform::CurrentUserSid();
  // Enumeration is sorted, so this list relies on the user's SID sorting after S-1-5-18. The SID
  // comes before its _Classes key because it is the beginning of that name.
  EXPECT_EQ(names, (std::vector<std::string>{".DEFAULT", "S-1-5-18", sid, sid + "_Classes"}));
  platform::RegCloseKey(users);
}

TEST_F(RegistryTest, ClassesRootShowsTheUsersClassesOverTheMachines) {
  const std::string sid = platform::CurrentUserSid();
  // .txt exists on both sides with different default values, OnlyMachine only on the machine's
  // side, and txtfile and userfile on one side each. This tells overriding, falling back and
  // merging apart.
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt]\n@=\"machine\"\n\"OnlyMachine\"=dword:1\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\txtfile]\n"
                                "[HKEY_USERS\\" +
                                sid +
                                "_Classes\\.txt]\n@=\"user\"\n"
                                "[HKEY_USERS\\" +
                                sid + "_Classes\\userfile]\n"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, ".txt", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  BYTE data[64];
  DWORD size = sizeof data;
  ASSERT_EQ(platform::RegQueryValueEx(key, "", nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(platform::Utf16LeToUtf8(data, size - 2), "user");
  DWORD value = 0;
  // The user's .txt has no such value, so the machine's shows through. The two sides are merged
  // value by value; the user's key does not hide the whole machine key.
  EXPECT_EQ(GetDword(key, "OnlyMachine", value), ERROR_SUCCESS);
  // A value written where the user's key exists lands in the user's classes.
  ASSERT_EQ(SetDword(key, "Written", 5), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  // Opened through HKEY_USERS, past the merged view, to show on which side the value was stored.
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_USERS, sid + "_Classes\\.txt", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(key, "Written", value), ERROR_SUCCESS);
  platform::RegCloseKey(key);

  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, "", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; platform::RegEnumKeyEx(key, i, name, 4097) == ERROR_SUCCESS; ++i) names.push_back(name);
  // .txt is present on both sides but listed once, and the keys of the two sides are sorted
  // together.
  EXPECT_EQ(names, (std::vector<std::string>{".txt", "txtfile", "userfile"}));
  platform::RegCloseKey(key);

  // A new key under the classes root is made in the machine's classes.
  key = Create(HKEY_CLASSES_ROOT, "CLSID\\{X}");
  platform::RegCloseKey(key);
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, InjectedFaultsFailOpenAndEnumeration) {
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked]\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Flaky\\a]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Flaky\\b]\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Flaky]\n\"x\"=dword:1\n\"y\"=dword:2\n"),
            ERROR_SUCCESS);
  // The second argument is the error for opening the key, the third the error for enumerating it
  // and the fourth the index where that begins to show. 0 as an error leaves that operation
  // working, so Flaky still opens.
  ASSERT_EQ(platform::RegInjectFault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked", ERROR_ACCESS_DENIED, 0, 0), ERROR_SUCCESS);
  // The path is written in small letters, so a fault must find its key without regard to case.
  ASSERT_EQ(platform::RegInjectFault("hkey_local_machine\\software\\flaky", 0, 1015, 1), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Flaky", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::string name;
  EXPECT_EQ(platform::RegEnumKeyEx(key, 0, name, 100), ERROR_SUCCESS);
  // Subkey b and value y do exist at index 1, so the error comes from the fault and not from the
  // end of the list. One fault covers both kinds of enumeration.
  EXPECT_EQ(platform::RegEnumKeyEx(key, 1, name, 100), 1015);
  EXPECT_EQ(platform::RegEnumValue(key, 0, name, 100, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegEnumValue(key, 1, name, 100, nullptr, nullptr, nullptr), 1015);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, InjectedFaultFailsValueDeletions) {
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\n\"Stuck\"=\"a\"\n"),
            ERROR_SUCCESS);
  // The handle below is opened with KEY_ALL_ACCESS, so the refusal can only come from this fault
  // and not from missing rights.
  InjectFault("RegDeleteValue", "", ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Run", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegDeleteValue(key, "Stuck"), ERROR_ACCESS_DENIED);
  // A failed deletion must leave the value in place. With no type, buffer or size asked for, the
  // query only tells whether the value exists.
  EXPECT_EQ(platform::RegQueryValueEx(key, "Stuck", nullptr, nullptr, nullptr), ERROR_SUCCESS);
  platform::RegCloseKey(key);
}

}  // namespace
