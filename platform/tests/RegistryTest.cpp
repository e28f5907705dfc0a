#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class RegistryTest : public MachineFixture {
 protected:
  static HKEY Create(HKEY root, const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(platform::RegCreateKeyEx(root, path, access, &key, nullptr), ERROR_SUCCESS) << path;
    return key;
  }
  static LONG SetDword(HKEY key, const std::string& name, DWORD value) {
    return platform::RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  static LONG GetDword(HKEY key, const std::string& name, DWORD& value) {
    DWORD type = 0;
    DWORD size = sizeof value;
    const LONG error = platform::RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (error == ERROR_SUCCESS && type != REG_DWORD) return ERROR_INVALID_DATA;
    return error;
  }
};

TEST_F(RegistryTest, CreatesEveryLevelAndNamesCompareWithoutCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Harrowind\\Debug", KEY_ALL_ACCESS, &key, &disposition),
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
  EXPECT_EQ(value, 7u);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, QueryFollowsTheWin32SizeProtocol) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
  const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(platform::RegSetValueEx(key, "Blob", REG_BINARY, data, sizeof data), ERROR_SUCCESS);

  DWORD size = 0;
  DWORD type = 0;
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, REG_BINARY);

  BYTE small[4] = {};
  size = sizeof small;
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);

  BYTE big[16] = {};
  size = sizeof big;
  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", nullptr, big, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::memcmp(big, data, 10), 0);

  EXPECT_EQ(platform::RegQueryValueEx(key, "Blob", nullptr, big, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platform::RegQueryValueEx(key, "Missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, ErrorsAsWindowsGivesThem) {
  HKEY key = nullptr;
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  HKEY readOnly = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ReadOnly", KEY_READ);
  EXPECT_EQ(SetDword(readOnly, "x", 1), ERROR_ACCESS_DENIED);
  platform::RegCloseKey(readOnly);
  EXPECT_EQ(platform::RegCloseKey(readOnly), ERROR_INVALID_HANDLE);

  HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child");
  platform::RegCloseKey(parent);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AnOpenKeyDeletedMeanwhileAnswersKeyDeleted) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone");
  ASSERT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(GetDword(key, "x", value), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(key, "x", 1), ERROR_KEY_DELETED);
  platform::RegCloseKey(key);
}

TEST_F(RegistryTest, CurrentControlSetIsControlSet001) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Demo");
  ASSERT_EQ(SetDword(key, "Start", 3), ERROR_SUCCESS);
  platform::RegCloseKey(key);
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
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Mine", 0, KEY_READ, &mine), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TwoProcessesWritingOneStoreLoseNoValue) {
  constexpr int kValues = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = nullptr;
        if (platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS) {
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
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kValues; ++i) {
      DWORD value = 0xFFFF;
      ASSERT_EQ(GetDword(key, "p" + std::to_string(c) + "_" + std::to_string(i), value), ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
  platform::RegCloseKey(key);
}

}  // namespace
