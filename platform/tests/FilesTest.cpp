#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class FilesTest : public MachineFixture {};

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
  };
  for (const auto& c : cases) {
    std::string host;
    ASSERT_TRUE(platform::ToHostPath(c.windows, host)) << c.windows;
    EXPECT_EQ(host, c.host) << c.windows;
  }
}

TEST_F(FilesTest, PathsThatNameNothingHereFail) {
  const struct {
    const char* windows;
    DWORD error;
  } cases[] = {
      {"Q:\\x", ERROR_INVALID_DRIVE},
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {"relative\\x", ERROR_INVALID_NAME},
      {"", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    std::string host;
    EXPECT_FALSE(platform::ToHostPath(c.windows, host)) << c.windows;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.windows;
  }
}

TEST_F(FilesTest, CreateDirectoryReportsWindowsErrors) {
  EXPECT_TRUE(platform::CreateDirectory("C:\\Logs"));
  EXPECT_FALSE(platform::CreateDirectory("c:\\LOGS"));
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(platform::CreateDirectory("C:\\Missing\\Sub"));
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(platform::GetFileAttributes("C:\\logs") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(platform::GetFileAttributes("C:\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, MoveReplacesOnlyWhenAsked) {
  WriteHostFile("C:\\a.txt", "new");
  WriteHostFile("C:\\b.txt", "old");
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
  for (int i = 0; i < 3; ++i) {
    std::FILE* file = platform::OpenFile("C:\\log.txt", "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("12345", file);
    std::fclose(file);
  }
  std::uint64_t size = 0;
  ASSERT_TRUE(platform::GetFileSize("C:\\LOG.TXT", size));
  EXPECT_EQ(size, 15u);
  EXPECT_EQ(platform::OpenFile("C:\\NoFolder\\log.txt", "ab"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
