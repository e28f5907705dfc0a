#include "platform/backup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

struct Record {
  DWORD id = 0;
  std::uint64_t size = 0;
  std::string name;
  std::string data;
  bool operator==(const Record&) const = default;
};

std::uint64_t Le(const BYTE* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

class BackupTest : public MachineFixture {
 protected:
  static HANDLE Open(const std::string& path) {
    return platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS);
  }

  // Every stream of the file, each from one read: a read ends with its stream.
  static std::vector<Record> ReadAll(const std::string& path) {
    std::vector<Record> records;
    HANDLE file = Open(path);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    void* context = nullptr;
    for (int guard = 0; guard < 100; ++guard) {
      BYTE buffer[4096];
      DWORD read = 0;
      EXPECT_TRUE(platform::BackupRead(file, buffer, sizeof buffer, &read, FALSE, FALSE, &context));
      if (read == 0) break;
      EXPECT_GE(read, kStreamHeaderSize);
      Record record;
      record.id = static_cast<DWORD>(Le(buffer, 4));
      record.size = Le(buffer + 8, 8);
      const auto nameSize = static_cast<DWORD>(Le(buffer + 16, 4));
      record.name = platform::Utf16LeToUtf8(buffer + kStreamHeaderSize, nameSize);
      record.data.assign(reinterpret_cast<const char*>(buffer) + kStreamHeaderSize + nameSize,
                         read - kStreamHeaderSize - nameSize);
      records.push_back(record);
    }
    DWORD read = 0;
    EXPECT_TRUE(platform::BackupRead(file, nullptr, 0, &read, TRUE, FALSE, &context));
    EXPECT_EQ(context, nullptr);
    platform::CloseHandle(file);
    return records;
  }
};

TEST_F(BackupTest, FileGivesItsDataThenEachNamedStreamInNameOrder) {
  WriteHostFile("C:\\f.txt", "hello");
  AddStream("C:\\f.txt", "b", "xyz");
  AddStream("C:\\f.txt", "A", "0123456789");
  const std::vector<Record> expected = {
      {BACKUP_DATA, 5, "", "hello"},
      {BACKUP_ALTERNATE_DATA, 10, ":A:$DATA", "0123456789"},
      {BACKUP_ALTERNATE_DATA, 3, ":b:$DATA", "xyz"},
  };
  EXPECT_EQ(ReadAll("C:\\f.txt"), expected);
  // A stream named again in another case replaces the first.
  AddStream("C:\\f.txt", "B", "new");
  EXPECT_EQ(ReadAll("C:\\f.txt").back(), (Record{BACKUP_ALTERNATE_DATA, 3, ":b:$DATA", "new"}));
}

TEST_F(BackupTest, FolderGivesOnlyItsNamedStreams) {
  MakeHostFolder("C:\\dir");
  EXPECT_TRUE(ReadAll("C:\\dir").empty());
  AddStream("C:\\dir", "meta", "12");
  EXPECT_EQ(ReadAll("C:\\dir"), (std::vector<Record>{{BACKUP_ALTERNATE_DATA, 2, ":meta:$DATA", "12"}}));
}

TEST_F(BackupTest, SeekSkipsDataOfTheCurrentStreamOnly) {
  WriteHostFile("C:\\f.txt", "hello");
  AddStream("C:\\f.txt", "s", "0123456789");
  HANDLE file = Open("C:\\f.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  void* context = nullptr;
  DWORD low = 99, high = 99;
  // Before the header of a stream is read there is nothing to skip.
  EXPECT_FALSE(platform::BackupSeek(file, 1, 0, &low, &high, &context));
  EXPECT_EQ(platform::GetLastError(), ERROR_SEEK);
  BYTE header[kStreamHeaderSize];
  DWORD read = 0;
  ASSERT_TRUE(platform::BackupRead(file, header, sizeof header, &read, FALSE, FALSE, &context));
  ASSERT_EQ(read, kStreamHeaderSize);
  ASSERT_TRUE(platform::BackupSeek(file, 5, 0, &low, &high, &context));
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(platform::BackupRead(file, header, sizeof header, &read, FALSE, FALSE, &context));
  ASSERT_EQ(read, kStreamHeaderSize);
  EXPECT_EQ(Le(header, 4), BACKUP_ALTERNATE_DATA);
  BYTE name[64];
  const auto nameSize = static_cast<DWORD>(Le(header + 16, 4));
  ASSERT_TRUE(platform::BackupRead(file, name, nameSize, &read, FALSE, FALSE, &context));
  EXPECT_EQ(platform::Utf16LeToUtf8(name, read), ":s:$DATA");
  // Asking for more than the stream holds skips to its end and says so.
  EXPECT_FALSE(platform::BackupSeek(file, 0, 1, &low, &high, &context));
  EXPECT_EQ(platform::GetLastError(), ERROR_SEEK);
  EXPECT_EQ(low, 10u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(platform::BackupRead(file, header, sizeof header, &read, FALSE, FALSE, &context));
  EXPECT_EQ(read, 0u);
  ASSERT_TRUE(platform::BackupRead(file, nullptr, 0, &read, TRUE, FALSE, &context));
  platform::CloseHandle(file);
}

TEST_F(BackupTest, MisuseFailsCleanly) {
  WriteHostFile("C:\\f.txt", "hello");
  BYTE buffer[32];
  DWORD read = 0;
  void* context = nullptr;
  HANDLE writer =
      platform::CreateFile("C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::BackupRead(writer, buffer, sizeof buffer, &read, FALSE, FALSE, &context));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  platform::CloseHandle(writer);
  HANDLE file = Open("C:\\f.txt");
  int notOurs = 0;
  void* foreign = &notOurs;
  EXPECT_FALSE(platform::BackupRead(file, buffer, sizeof buffer, &read, FALSE, FALSE, &foreign));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  // Aborting a context that is not one of ours leaves it alone.
  EXPECT_TRUE(platform::BackupRead(file, nullptr, 0, &read, TRUE, FALSE, &foreign));
  platform::CloseHandle(file);
  EXPECT_FALSE(platform::BackupRead(file, buffer, sizeof buffer, &read, FALSE, FALSE, &context));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(BackupTest, StreamsFollowCopiesAndMovesAndGoWithTheFile) {
  WriteHostFile("C:\\a.txt", "data");
  AddStream("C:\\a.txt", "s", "0123456789");
  const Record stream{BACKUP_ALTERNATE_DATA, 10, ":s:$DATA", "0123456789"};
  ASSERT_TRUE(platform::CopyFile("C:\\a.txt", "C:\\b.txt", TRUE));
  EXPECT_EQ(ReadAll("C:\\b.txt").back(), stream);
  ASSERT_TRUE(platform::MoveFileEx("C:\\b.txt", "C:\\c.txt", 0));
  EXPECT_EQ(ReadAll("C:\\c.txt").back(), stream);
  ASSERT_TRUE(platform::DeleteFile("C:\\a.txt"));
  WriteHostFile("C:\\a.txt", "data");
  EXPECT_EQ(ReadAll("C:\\a.txt").size(), 1u);
}

TEST_F(BackupTest, Kernel32GivesTheCallsOnTheNtFamilyOnly) {
  for (const auto& [os, present] : {std::pair{"XP", true}, std::pair{"98", false}}) {
    WriteProfile(std::string("[system]\nos = ") + os + "\n");
    HMODULE kernel32 = platform::LoadLibrary("kernel32.dll");
    ASSERT_NE(kernel32, nullptr) << os;
    const auto read = reinterpret_cast<PFN_BackupRead>(platform::GetProcAddress(kernel32, "BackupRead"));
    const auto seek = reinterpret_cast<PFN_BackupSeek>(platform::GetProcAddress(kernel32, "BackupSeek"));
    EXPECT_EQ(read == &platform::BackupRead, present) << os;
    EXPECT_EQ(seek == &platform::BackupSeek, present) << os;
    if (!present) {
      EXPECT_EQ(read, nullptr) << os;
      EXPECT_EQ(platform::GetLastError(), ERROR_PROC_NOT_FOUND) << os;
    }
    EXPECT_TRUE(platform::FreeLibrary(kernel32));
  }
}

}  // namespace
