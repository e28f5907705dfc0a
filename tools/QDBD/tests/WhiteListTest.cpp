// The white list as the boot-time program reads it from its file, and what it protects.
#include <gtest/gtest.h>

#include <string>

#include "tools/QDBD/PatternMatch.h"
#include "tools/QDBD/SpecRecords.h"
#include "tools/QDBD/WhiteList.h"

namespace {

constexpr const char* kVolume = "\\DEVICE\\HARDDISKVOLUME1";

qdbd::WhiteList Read(const std::string& text, std::size_t* refused = nullptr) {
  qdbd::WhiteList list;
  std::size_t refusals = 0;
  qdbd::SpecRecordSplitter splitter([&](std::string_view record, bool tooLong) {
    if (!tooLong && list.AddRecord(record) == qdbd::WhiteRecord::FolderWithoutBackslash) ++refusals;
  });
  splitter.Feed(text);
  splitter.Finish();
  if (refused != nullptr) *refused = refusals;
  return list;
}

std::string V(const std::string& rest) { return kVolume + rest; }

TEST(WhiteListTest, EntriesProtectWhatTheirSectionSays) {
  const struct {
    const char* what;
    std::string list;
    std::string path;
    bool folder;
    bool kept;
  } cases[] = {
      {"name pattern keeps a DLL", "[filenamePATTERN]\r\n*.dll\r\n", V("\\A\\X.DLL"), false, true},
      {"name pattern leaves an EXE", "[FileNamePattern]\r\n*.DLL\r\n", V("\\A\\X.EXE"), false, false},
      {"name patterns never keep folders", "[FileNamePattern]\r\n*.DLL\r\n", V("\\A\\X.DLL\\"), true, false},
      {"folder entry keeps what lies below", "[Folder]\r\n" + V("\\KEEP\\") + "\r\n", V("\\keep\\a\\b.exe"), false,
       true},
      {"folder entry keeps the folder", "[Folder]\r\n" + V("\\KEEP\\") + "\r\n", V("\\KEEP\\SUB\\"), true, true},
      {"folder entry without backslash is refused", "[Folder]\r\n" + V("\\KEEP") + "\r\n", V("\\KEEP\\a.exe"), false,
       false},
      {"path pattern one level below", "[FullPathPattern]\r\n" + V("\\APPS\\*\\TOOL.EXE") + "\r\n",
       V("\\APPS\\ONE\\TOOL.EXE"), false, true},
      {"path pattern not two levels below", "[FullPathPattern]\r\n" + V("\\APPS\\*\\TOOL.EXE") + "\r\n",
       V("\\APPS\\ONE\\TWO\\TOOL.EXE"), false, false},
      {"path pattern ending in a folder takes its tree", "[FullPathPattern]\r\n" + V("\\AP?S\\") + "\r\n",
       V("\\APPS\\ONE\\TWO\\TOOL.EXE"), false, true},
      {"full path, any case", "[FullPath]\r\n" + V("\\DATA\\GOOD.EXE") + "\r\n", V("\\Data\\good.exe"), false, true},
      {"full path is whole", "[FullPath]\r\n" + V("\\DATA\\GOOD.EXE") + "\r\n", V("\\DATA\\GOOD.EXE.BAK"), false,
       false},
      {"file name", "[FileName]\r\nGOOD.EXE\r\n", V("\\ANY\\Good.exe"), false, true},
      {"name pattern NAME.* takes NAME", "[FileNamePattern]\r\nREADME.*\r\n", V("\\A\\README"), false, true},
      {"ignored ids change nothing", "[IgnoredThreatId]\r\n42\r\n*.EXE\r\n", V("\\A\\42"), false, false},
      {"crc entries change nothing", "[CRC8]\r\n0011223344556677\r\n", V("\\A\\0011223344556677"), false, false},
      {"entries before a section or in an unknown one", "GOOD.EXE\r\n[Other]\r\nGOOD.EXE\r\n", V("\\A\\GOOD.EXE"),
       false, false},
      {"a later section line ends the earlier section", "[FileName]\r\n[Nope]\r\nGOOD.EXE\r\n", V("\\A\\GOOD.EXE"),
       false, false},
      {"records are trimmed", "  [FileName] \t\r\n\t GOOD.EXE  \r\n", V("\\A\\GOOD.EXE"), false, true},
      {"the engine's any-drive pattern", "[FullPathPattern]\r\n\\*\\*\\TOOLS\\*.EXE\r\n", V("\\TOOLS\\A.EXE"), false,
       true},
      {"the engine's folder entry", "[Folder]\r\n\\DEVICE\\HARDDISKVOLUME1\\KEEP\\\r\n", V("\\KEEP\\A.EXE"), false,
       true},
  };
  for (const auto& c : cases) {
    const qdbd::WhiteList list = Read(c.list);
    EXPECT_EQ(c.folder ? list.ProtectsFolder(c.path) : list.ProtectsFile(c.path), c.kept) << c.what;
  }
}

TEST(WhiteListTest, CountsOnlyAcceptedPathEntries) {
  std::size_t refused = 0;
  const qdbd::WhiteList list =
      Read("[CRC8]\r\n0011223344556677\r\n[Folder]\r\n\\DEVICE\\X\r\n\\DEVICE\\Y\\\r\n[IgnoredThreatId]\r\n7\r\n"
           "[FileName]\r\nA.EXE\r\n",
           &refused);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(refused, 1u);
}

TEST(WhiteListTest, PathWithoutAFileNameMatchesNoNameEntry) {
  const qdbd::WhiteList list = Read("[FileNamePattern]\r\n*\r\n");
  bool noName = false;
  EXPECT_FALSE(list.ProtectsFile("NOSLASH", &noName));
  EXPECT_TRUE(noName);
  EXPECT_TRUE(list.ProtectsFile(V("\\A\\B"), &noName));
  EXPECT_FALSE(noName);
}

TEST(WhiteListTest, PatternsInNameAndPathMode) {
  using qdbd::PatternMode;
  const std::string many(2000, 'A');
  const struct {
    const char* pattern;
    const char* text;
    PatternMode mode;
    bool matches;
  } cases[] = {
      {"*", "ANY.THING", PatternMode::Name, true},
      {"a?c", "ABC", PatternMode::Name, true},
      {"a?c", "A\\C", PatternMode::Path, false},
      {"a?c", "A\\C", PatternMode::Name, true},
      {"\\A\\*", "\\A\\B", PatternMode::Path, true},
      {"\\A\\*", "\\A\\B\\C", PatternMode::Path, false},
      {"\\A\\*\\C", "\\A\\B\\C", PatternMode::Path, true},
      {"\\A\\*\\C", "\\A\\C", PatternMode::Path, false},
      {"*.*", "NAME", PatternMode::Name, true},
      {"N*E.*", "NAME", PatternMode::Name, true},
      {"*.EXE", "A.EXE.TXT", PatternMode::Name, false},
      {"", "", PatternMode::Name, true},
      {"", "A", PatternMode::Name, false},
      {"*A*A*A*A*A*A*B", many.c_str(), PatternMode::Name, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qdbd::PatternMatches(c.pattern, c.text, c.mode), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(WhiteListTest, RecordsEndAtLineFeedsAndAZeroByteAndAreNeverCut) {
  std::vector<std::pair<std::string, bool>> records;
  qdbd::SpecRecordSplitter splitter([&](std::string_view record, bool tooLong) {
    records.emplace_back(std::string(record), tooLong);
  });
  const std::string longLine(2048, 'x');
  splitter.Feed(" a \r\n\r\nb\n" + longLine + "\r\n" + std::string(2047, 'y') + "\r\nlast");
  EXPECT_FALSE(splitter.Feed(std::string("\0after\nmore", 11)));
  splitter.Finish();
  const std::vector<std::pair<std::string, bool>> expected{
      {"a", false}, {"", false}, {"b", false}, {"", true}, {std::string(2047, 'y'), false}, {"last", false}};
  EXPECT_EQ(records, expected);
}

}  // namespace
