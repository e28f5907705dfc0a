#include "engine/common/tests/EngineLogReset.h"
#include "engine/threat/adapters/UserKnownEntities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/common/CommonTrace.h"
#include "platform/text.h"

namespace {

struct Host {
  std::vector<std::uint8_t> bytes;
  QdfwUserKnownEntity record{};
};

Host Entity(std::uint32_t kind, std::uint32_t knownType, std::string_view text, std::uint32_t tag = 1234) {
  Host host;
  host.bytes = platform::Utf8ToUtf16Le(text, false);
  host.record = {kind, knownType, host.bytes.data(), static_cast<std::uint32_t>(host.bytes.size()), tag};
  return host;
}

bool Add(std::uint32_t kind, std::uint32_t knownType, std::string_view text, std::uint32_t tag = 1234) {
  Host host = Entity(kind, knownType, text, tag);
  return QdfwAddUserKnownEntityImpl(nullptr, &host.record);
}

struct Writer : NextBootWhiteListWriter {
  int rewrites = 0;
  void RewriteNextBootWhiteList() override { ++rewrites; }
};

class UserKnownEntitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { QdfwClearUserKnownEntityListImpl(nullptr); }
  void TearDown() override { QdfwClearUserKnownEntityListImpl(nullptr); }
};

TEST_F(UserKnownEntitiesTest, BadRecordsAreRefused) {
  std::vector<std::string> lines;
  static std::vector<std::string>* sink = &lines;
  CommonTrace::GetInstance().SetLoggerCallback(
      [](const WCHAR*, int, const WCHAR* text) {
        sink->push_back(platform::Utf16ToUtf8(text));
        return TRUE;
      },
      "QDTE");
  EXPECT_FALSE(QdfwAddUserKnownEntityImpl(nullptr, nullptr));
  Host empty = Entity(kMatchFullPath, 4, "");
  EXPECT_FALSE(QdfwAddUserKnownEntityImpl(nullptr, &empty.record));
  Host noData = Entity(kMatchFullPath, 4, "C:\\x");
  noData.record.data = nullptr;
  EXPECT_FALSE(QdfwAddUserKnownEntityImpl(nullptr, &noData.record));
  EXPECT_FALSE(Add(kMatchCrc8, 4, "12345678"));
  ResetEngineLog();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QdfwAddUserKnownEntityImpl: bad input"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QdfwAddUserKnownEntityImpl: user known crc8 has been deprecated"),
            1);
  EXPECT_TRUE(CopyUserKnownEntities().empty());
}

TEST_F(UserKnownEntitiesTest, MatchKinds) {
  ASSERT_TRUE(Add(kMatchFolder, 4, "c:\\temp"));
  ASSERT_TRUE(Add(kMatchFileName, 4, "NOTEPAD.EXE"));
  ASSERT_TRUE(Add(kMatchFileNamePattern, 4, "*.log"));
  ASSERT_TRUE(Add(kMatchFullPathPattern, 4, "C:\\Tools\\*\\run.exe"));
  ASSERT_TRUE(Add(kMatchFullPath, 4, "C:\\Data\\keep.doc"));
  const struct {
    const char* path;
    bool folder;
    std::uint32_t kind;  // 0: none
  } cases[] = {
      {"C:\\TEMP\\A.EXE", false, kMatchFolder},
      {"c:\\temp", true, kMatchFolder},
      {"C:\\TEMPORARY\\A.EXE", false, 0},
      {"d:\\any\\where\\notepad.exe", false, kMatchFileName},
      {"C:\\x\\debug.LOG", false, kMatchFileNamePattern},
      {"C:\\tools\\v1\\run.exe", false, kMatchFullPathPattern},
      {"C:\\tools\\v1\\v2\\run.exe", false, 0},
      {"c:\\data\\KEEP.DOC", false, kMatchFullPath},
      {"C:\\Data\\keep.doc", true, 0},  // a folder query never tries full paths or names
      {"C:\\Data\\keep.docx", false, 0},
  };
  for (const auto& c : cases) {
    const auto found = LookupUserKnownPath(c.path, c.folder);
    EXPECT_EQ(found ? found->matchKind : 0u, c.kind) << c.path;
    if (found) {
      EXPECT_EQ(found->callerTag, 1234u);
    }
  }
  EXPECT_FALSE(LookupUserKnownPath("", true));
}

TEST_F(UserKnownEntitiesTest, KnownBadWinsAndTheFirstAddedWinsWithinAKind) {
  Writer writer;
  Host good = Entity(kMatchFullPath, 4, "C:\\Temp\\a.exe", 1);
  Host bad = Entity(kMatchFolder, 2, "C:\\Temp", 2);
  Host again = Entity(kMatchFullPath, 1, "C:\\Temp\\b.exe", 3);
  Host twice = Entity(kMatchFullPath, 5, "C:\\Temp\\b.exe", 4);
  Host neutral = Entity(kMatchFullPath, 9, "C:\\Other\\c.exe", 5);
  for (Host* h : {&good, &bad, &again, &twice, &neutral}) ASSERT_TRUE(QdfwAddUserKnownEntityImpl(&writer, &h->record));
  EXPECT_EQ(writer.rewrites, 2);  // known-good entries only
  auto found = LookupUserKnownPath("c:\\temp\\A.EXE", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->callerTag, 2u);  // the known-bad folder, pass 1
  EXPECT_EQ(found->knownType, 2u);
  found = LookupUserKnownEntity(kMatchFullPath, "C:\\TEMP\\B.EXE", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->callerTag, 3u);
  found = LookupUserKnownPath("C:\\Other\\c.exe", false);
  ASSERT_TRUE(found);
  EXPECT_FALSE(IsUserKnownGood(found->knownType) || IsUserKnownBad(found->knownType));
  EXPECT_EQ(CopyUserKnownEntities().size(), 5u);
  EXPECT_TRUE(QdfwClearUserKnownEntityListImpl(&writer));
  EXPECT_EQ(writer.rewrites, 3);
  EXPECT_FALSE(LookupUserKnownPath("C:\\Temp\\a.exe", false));
}

TEST_F(UserKnownEntitiesTest, LookupsStaySoundWhileAnotherThreadClears) {
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int i = 0; i < 2000; ++i) {
      Add(kMatchFolder, 2, "C:\\Churn\\" + std::string(64, 'x'));
      QdfwClearUserKnownEntityListImpl(nullptr);
    }
    done = true;
  });
  int seen = 0;
  while (!done) {
    if (const auto found = LookupUserKnownPath("C:\\CHURN\\" + std::string(64, 'X') + "\\a.exe", false)) {
      EXPECT_EQ(found->text, "C:\\CHURN\\" + std::string(64, 'X'));
      ++seen;
    }
  }
  churn.join();
  SUCCEED() << seen << " matches";
}

}  // namespace
