#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/threat/FolderTrace.h"
#include "engine/threat/tests/TraceTestMachine.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

class FolderTraceTest : public TraceTestMachine {
 protected:
  // The folder as the collection holds it when it calls CollectDerivatives.
  FolderTrace Detected(const char* path) {
    FolderTrace folder;
    folder.Init(path);
    folder.scanner = &scanner_;
    folder.threatId = 77;
    return folder;
  }
  struct Entry {
    std::string key;
    std::uint32_t kind;
    bool folderStream;
    bool operator==(const Entry&) const = default;
    bool operator<(const Entry& o) const { return platform::ToUpperAscii(key) < platform::ToUpperAscii(o.key); }
  };
  std::vector<Entry> Stored() const {
    std::vector<Entry> out;
    for (const StoredTrace& t : sink_.stored) {
      EXPECT_EQ(t.threatId, 77u) << t.key;
      EXPECT_TRUE(t.isDerived) << t.key;
      out.push_back({platform::ToUpperAscii(t.key), t.kind, t.isFolderADS});
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FolderTraceTest, DetectedFolderAddsItsFilesSubFoldersAndStreams) {
  WriteHostFile("C:\\Bad\\a.txt", "aaa");
  WriteHostFile("C:\\Bad\\Sub\\b.txt", "bb");
  AddStream("C:\\Bad\\a.txt", "s1", "x");
  AddStream("C:\\Bad\\Sub", "fs", "y");
  AddStream("C:\\Bad", "own", "z");
  StartContext();
  FolderTrace folder = Detected("C:\\Bad");
  folder.CollectDerivatives(0, nullptr);

  const std::vector<Entry> expected = {
      {"C:\\BAD", 5, false},     // the walked folder itself: the collection already holds it
      {"C:\\BAD:OWN", 4, true},  // the folder's own stream
      {"C:\\BAD\\A.TXT", 4, false},
      {"C:\\BAD\\A.TXT:S1", 4, false},
      {"C:\\BAD\\SUB", 5, false},
      {"C:\\BAD\\SUB:FS", 4, true},  // a sub-folder's stream is a file with isFolderADS
      {"C:\\BAD\\SUB\\B.TXT", 4, false},
  };
  EXPECT_EQ(Stored(), expected);
  EXPECT_EQ(stats_.GetTracesScanned(4), 2u);  // folders
  EXPECT_EQ(stats_.GetTracesScanned(0), 5u);  // files and streams
}

TEST_F(FolderTraceTest, AnAbortingScannerAddsNothingMore) {
  WriteHostFile("C:\\Bad\\a.txt", "a");
  WriteHostFile("C:\\Bad\\b.txt", "b");
  WriteHostFile("C:\\Bad\\Sub\\c.txt", "c");
  StartContext();
  scanner_.RequestAbort();
  FolderTrace folder = Detected("C:\\Bad");
  folder.CollectDerivatives(0, nullptr);
  EXPECT_TRUE(sink_.stored.empty());

  // A host that answers false to the first item stops the walk after it.
  struct StoppingScanner : TestScanner {
    bool ReportScannedItem(std::uint32_t, const std::string&, std::uint32_t, std::uint32_t) override { return false; }
  } stopping;
  stopping.threatSink = &sink_;
  stopping.scanningUtils = &scanning_;
  folder.scanner = &stopping;
  folder.CollectDerivatives(0, nullptr);
  EXPECT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(stopping.IsAborted());
}

TEST_F(FolderTraceTest, WalkWithoutScannerOrCollectionStops) {
  StartContext();
  WIN32_FIND_DATA entry;
  entry.cFileName = "x";
  EXPECT_EQ(DerivedFolderTraceCallback(nullptr, "C:\\Bad", &entry, 0, nullptr), 1);
  EXPECT_EQ(platform::GetLastError(), 16004u);
  FolderTrace folder;
  EXPECT_EQ(DerivedFolderTraceCallback(&folder, "C:\\Bad", &entry, 0, nullptr), 1);
  folder.scanner = &scanner_;
  scanner_.threatSink = nullptr;
  EXPECT_EQ(DerivedFolderTraceCallback(&folder, "C:\\Bad", &entry, 0, nullptr), 1);
  EXPECT_EQ(DerivedFolderTraceCallback(&folder, nullptr, &entry, 0, nullptr), 1);
}

TEST_F(FolderTraceTest, SystemAndProfileFoldersAreFalsePositives) {
  StartContext();
  const std::string windows = sd_.GetSpecialFolder("%WINDOWS%");
  const std::string profile = sd_.GetSpecialFolder("%PROFILE%");
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(profile.empty());
  struct Case {
    std::string path;
    bool fp;
  };
  const Case cases[] = {
      {windows, true},
      {platform::ToLowerAscii(windows), true},
      {windows + "\\inf", true},
      {windows + "\\INF2", false},
      {windows + "\\Prefetch", true},
      {windows + "\\Temp", false},
      {sd_.GetSpecialFolder("%SYSTEM%"), true},
      {sd_.GetSpecialFolder("%PROGRAM_FILES%"), true},
      {std::string(sd_.GetSpecialFolder("%PROGRAM_FILES%")) + "\\Common Files\\InstallShield", true},
      {platform::ToLowerAscii(profile), true},
      {profile + "\\Local Settings\\Temporary Internet Files", true},
      {profile + "\\Downloads", false},
      {"C:\\Bad", false},
  };
  for (const Case& c : cases) {
    FolderTrace folder;
    folder.Init(c.path.c_str());
    EXPECT_EQ(folder.IsFalsePositive(&utils_), c.fp) << c.path;
  }
  FolderTrace folder;
  folder.Init("C:\\Some\\bad");
  EXPECT_FALSE(folder.IsFalsePositive(&utils_));
  EXPECT_EQ(folder.key, "C:\\SOME\\BAD");  // the profile rules work on the upper-cased key
}

TEST_F(FolderTraceTest, CleaningMovesTheTreeUnlessMissingOrFalsePositive) {
  MakeHostFolder("C:\\Bad");
  StartContext();
  struct Case {
    std::string path;
    bool hidden;
    int status;
    int result;
    bool fixCalled;
  };
  const Case cases[] = {
      {"C:\\Bad", false, 0, 1, true},
      {"C:\\Bad", false, -2, 1, true},
      {"C:\\Bad", false, -1, 0, true},
      {"C:\\Bad", false, -3, 0, true},
      {"C:\\Gone", false, 0, 1, false},  // not hidden and missing: nothing to do
      {"C:\\Gone", true, 0, 1, true},    // hidden from the file system: still moved
      {sd_.GetSpecialFolder("%WINDOWS%"), false, 0, 1, false},
  };
  for (const Case& c : cases) {
    cleaningUtils_.fix.calls.clear();
    cleaningUtils_.fix.status = c.status;
    FolderTrace folder;
    folder.Init(c.path.c_str());
    folder.hidden = c.hidden;
    folder.cleaningContext = &cleaner_;
    EXPECT_EQ(folder.Quarantine(), c.result) << c.path << " " << c.status;
    ASSERT_EQ(cleaningUtils_.fix.calls.size(), c.fixCalled ? 1u : 0u) << c.path;
    if (c.fixCalled) {
      EXPECT_EQ(cleaningUtils_.fix.calls[0].op, "folder");
      EXPECT_EQ(cleaningUtils_.fix.calls[0].hidden, c.hidden);
    }
  }
  FolderTrace orphan;  // no cleaning context: refused, never moved without a record
  orphan.Init("C:\\Bad");
  EXPECT_EQ(orphan.Quarantine(), 0);
}

TEST_F(FolderTraceTest, DocumentRoundTripAndCloneKeepTheHiddenFlag) {
  CustomXMLParser parser;
  ASSERT_EQ(parser.InitializeNewDocument(), 0);
  XmlNode element = parser.AddDocElement("trace", *parser.Document());
  FolderTrace folder;
  folder.Init("C:\\Hidden Dir");
  folder.hidden = true;
  folder.threatId = 5;
  ASSERT_TRUE(folder.AddTraceInfoToXML(&parser, element));
  FolderTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser, element));
  EXPECT_EQ(read.key, "C:\\Hidden Dir");
  EXPECT_TRUE(read.hidden);
  auto clone = read.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetTraceType(), 5u);
  EXPECT_TRUE(clone->hidden);
  EXPECT_EQ(clone->key, "C:\\Hidden Dir");

  XmlNode empty = parser.AddDocElement("trace", *parser.Document());
  FolderTrace none;
  EXPECT_FALSE(none.ParseTraceInfo(&parser, empty));
  EXPECT_EQ(platform::GetLastError(), 16004u);
  EXPECT_FALSE(folder.AddTraceInfoToXML(nullptr, element));
  EXPECT_EQ(platform::GetLastError(), 16007u);
}

}  // namespace
