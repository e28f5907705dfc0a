// The host's parts that need no engine: its command line, the summary it reads from a
// results document, its exit codes, its progress line and the sizes of the files it counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/Qdte.h"
#include "plugins/ArchPlugin.h"
#include "platform/testkit/MachineFixture.h"
#include "tools/hwscan/FileSizes.h"
#include "tools/hwscan/Options.h"
#include "tools/hwscan/Progress.h"
#include "tools/hwscan/ProtectionFindings.h"
#include "tools/hwscan/ResultsMerge.h"
#include "tools/hwscan/ScanReport.h"
#include "tools/hwscan/WorkOrder.h"

namespace {

using hwscan::Options;

TEST(HostOptionsTest, CommandLines) {
  Options defaults;
  defaults.engine = "/e";
  defaults.quarantine = "/q";
  defaults.results = "/r.xml";
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string engine, results, target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, true, "/e", "/r.xml", "", ""},
      {{"dir"}, true, "/e", "/r.xml", "dir", ""},
      {{"--results", "out.xml", "dir"}, true, "/e", "out.xml", "dir", ""},
      {{"--engine=/x", "--results=o.xml", "dir"}, true, "/x", "o.xml", "dir", ""},
      {{"dir", "--engine", "/x"}, true, "/x", "/r.xml", "dir", ""},
      {{"--", "--help"}, true, "/e", "/r.xml", "--help", ""},
      {{"-"}, true, "/e", "/r.xml", "-", ""},
      {{"--bogus"}, false, "", "", "", "unknown option '--bogus'"},
      {{"-x", "dir"}, false, "", "", "", "unknown option '-x'"},
      {{"--results"}, false, "", "", "", "option '--results' needs a value"},
      {{"--results="}, false, "", "", "", "option '--results' needs a value that is not empty"},
      {{"a", "b"}, false, "", "", "", "only one folder can be scanned at a time (got 'a' and 'b')"},
      {{""}, false, "", "", "", "the folder to scan is an empty text"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += "[" + arg + "]";
    SCOPED_TRACE(joined);
    Options out;
    std::string error;
    ASSERT_EQ(hwscan::ParseOptions(c.args, defaults, out, error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(out.engine, c.engine);
    EXPECT_EQ(out.quarantine, "/q");
    EXPECT_EQ(out.results, c.results);
    EXPECT_EQ(out.target, c.target);
  }
  Options out;
  std::string error;
  ASSERT_TRUE(hwscan::ParseOptions({"-h", "--version"}, defaults, out, error));
  EXPECT_TRUE(out.help);
  EXPECT_TRUE(out.version);

  // --jobs: a number of processes; 0 (one per core) unless given.
  const std::vector<std::pair<std::vector<std::string>, unsigned>> jobs = {
      {{"dir"}, 0},           {{"--jobs", "3", "dir"}, 3}, {{"--jobs=1"}, 1},       {{"--jobs=256"}, 256},
      {{"--jobs", "0"}, ~0u}, {{"--jobs=257"}, ~0u},       {{"--jobs", "-2"}, ~0u}, {{"--jobs", "2x"}, ~0u},
      {{"--jobs"}, ~0u},
  };
  for (const auto& [args, expected] : jobs) {
    SCOPED_TRACE(args.back());
    const bool ok = hwscan::ParseOptions(args, defaults, out, error);
    EXPECT_EQ(ok, expected != ~0u);
    if (ok) {
      EXPECT_EQ(out.jobs, expected);
    } else {
      EXPECT_NE(error.find("option '--jobs' needs a number of processes from 1 to 256"), std::string::npos);
    }
  }
}

// The results document goes to a state folder, never to the current one: a user's by
// the base directory rules, root's the suite's.
TEST(HostOptionsTest, TheDefaultResultsFolderIsAStateFolder) {
  const struct {
    bool root;
    const char* xdg;
    const char* home;
    std::string folder;
  } cases[] = {
      {false, nullptr, "/home/u", "/home/u/.local/state/harrowind"},
      {false, "/home/u/state", "/home/u", "/home/u/state/harrowind"},
      {false, "relative", "/home/u", "/home/u/.local/state/harrowind"},  // not absolute: ignored
      {false, "", "/home/u", "/home/u/.local/state/harrowind"},
      {false, nullptr, nullptr, ""},  // nowhere to put it: --results must say
      {false, nullptr, "relative", ""},
      {true, "/root/state", "/root", "/var/lib/harrowind"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hwscan::DefaultResultsFolder(c.root, c.xdg, c.home, "/var/lib/harrowind"), c.folder)
        << c.root << " " << (c.xdg ? c.xdg : "(none)") << " " << (c.home ? c.home : "(none)");
  }
}

// The scanner's part of a results document: threats and error entries.
constexpr const char* kDocument = R"(<?xml version="1.0"?>
<QdfwDuviroDigineResults><summary scanGUID="{X}">
 <scannerResults><numThreats found="2" ignored="0"/>
  <errors>
   <error action="7" item="C:\home\a\secret" code="5" time="t"/>
   <error action="7" item="C:\home\a\gone" code="2" time="t"/>
   <error action="7" item="C:\home\a\other" code="5" time="t"/>
   <error action="39" item="C:\home\a\locked.zip" code="0" time="t"/>
   <error action="7" item="C:\home\a\fifo" code="1920" time="t"/>
  </errors></scannerResults>
 <cleanerResults><errors><error action="34" item="C:\x" code="5" time="t"/></errors></cleanerResults>
</summary></QdfwDuviroDigineResults>)";

TEST(HostReportTest, ReadsTheScannersErrorsAndSumsThemUp) {
  hwscan::ScanReport report;
  ASSERT_TRUE(hwscan::ReadScanReport(kDocument, report));
  EXPECT_EQ(report.threatsFound, 2u);
  ASSERT_EQ(report.unscanned.size(), 5u);  // the cleaner's error is no unscanned object
  EXPECT_EQ(report.unscanned[0].item, "C:\\home\\a\\secret");
  EXPECT_EQ(hwscan::UnscannedSummary(report.unscanned),
            "Could not scan 5 objects: 2 access denied, 1 not found, 1 encrypted archive, 1 special file");
  EXPECT_EQ(hwscan::UnscannedSummary({report.unscanned[1]}), "Could not scan 1 object: 1 not found");
  EXPECT_EQ(hwscan::UnscannedSummary({}), "");
  // A code without a short name gives the system's text; one it does not know, its number.
  EXPECT_EQ(hwscan::ReasonText({7, 21, "x"}), "The device is not ready");
  EXPECT_EQ(hwscan::ReasonText({7, 99999, "x"}), "error 99999 (engine event 7)");
  // A container's reasons, by the codes the results document keeps.
  const std::pair<std::int32_t, const char*> kArchiveReasons[] = {
      {QDFW_EVENT_ARCHIVE_CORRUPTED, "damaged archive"},
      {QDFW_EVENT_ARCHIVE_ENCRYPTED, "encrypted archive"},
      {QDFW_EVENT_ARCHIVE_DEPTH_LIMIT, "archive nesting limit"},
      {QDFW_EVENT_ARCHIVE_MEMBER_LIMIT, "archive member count limit"},
      {QDFW_EVENT_ARCHIVE_SIZE_LIMIT, "archive size limit"},
      {QDFW_EVENT_ARCHIVE_RATIO_LIMIT, "archive compression ratio limit"},
      {QDFW_EVENT_ARCHIVE_READER_LIMIT, "archive reader limit"},
      {QDFW_EVENT_ARCHIVE_NO_TEMP_SPACE, "no temporary space"},
  };
  for (const auto& [action, text] : kArchiveReasons) EXPECT_EQ(hwscan::ReasonText({action, 0, "x"}), text) << action;
  // A damaged container is named by its kind, the format id its entry carries as the code.
  const std::pair<std::int32_t, const char*> kDamagedKinds[] = {
      {FILETYPE_NSIS, "damaged installer"}, {FILETYPE_MSI, "damaged installer"},
      {FILETYPE_EMAIL, "damaged message"},  {FILETYPE_OLE_ARCHIVE, "damaged document"},
      {FILETYPE_ZIP, "damaged archive"},    {FILETYPE_TELEDISK, "damaged archive"},
  };
  for (const auto& [kind, text] : kDamagedKinds)
    EXPECT_EQ(hwscan::ReasonText({QDFW_EVENT_ARCHIVE_CORRUPTED, kind, "x"}), text) << kind;

  for (const char* bad : {"", "<nope/>", "<QdfwDuviroDigineResults><summary/></QdfwDuviroDigineResults>", "<a",
                          "<QDFWDUVIRODIGINERESULTS><summary><scannerResults/></summary></QDFWDUVIRODIGINERESULTS>"}) {
    EXPECT_FALSE(hwscan::ReadScanReport(bad, report)) << bad;
  }
  // Below the root, names count in any letter case, as every reader of the document reads them.
  ASSERT_TRUE(hwscan::ReadScanReport("<QdfwDuviroDigineResults><Summary><SCANNERRESULTS><NumThreats found=\"3\"/>"
                                     "<ERRORS><Error action=\"7\" code=\"5\" item=\"C:\\x\"/></ERRORS>"
                                     "</SCANNERRESULTS></Summary></QdfwDuviroDigineResults>",
                                     report));
  EXPECT_EQ(report.threatsFound, 3u);
  ASSERT_EQ(report.unscanned.size(), 1u);
  EXPECT_EQ(report.unscanned[0].item, "C:\\x");
}

// The registry keys the file pass looks up for a found program (its start-up entries) are
// keys, never files: listed apart, and never read as a path under the current folder.
TEST(HostReportTest, RegistryLookupsAreNamedAsKeys) {
  hwscan::ScanReport report;
  ASSERT_TRUE(hwscan::ReadScanReport(
      R"(<QdfwDuviroDigineResults><summary><scannerResults><numThreats found="1"/><errors>
       <error action="28" item="HKLM\SOFTWARE\MICROSOFT\WINDOWS\CURRENTVERSION\RUN" code="1011"/>
       <error action="27" item="HKCU\SOFTWARE\X" code="5"/>
       <error action="26" item="HKLM\SOFTWARE\Y" code="5"/>
       <error action="48" item="C:\home\a\big.zip|big.bin" code="0"/>
       </errors></scannerResults></summary></QdfwDuviroDigineResults>)",
      report));
  ASSERT_EQ(report.registry.size(), 3u);
  ASSERT_EQ(report.unscanned.size(), 1u);
  EXPECT_EQ(hwscan::RegistrySummary(report.registry),
            "Could not read 3 registry keys: 1 The configuration registry key could not be opened, 2 access denied");
  EXPECT_EQ(hwscan::ItemText(report.registry[0], "/home/a", "a"),
            "registry key HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN");
  EXPECT_EQ(hwscan::UnscannedSummary(report.unscanned), "Could not scan 1 object: 1 no temporary space");
}

TEST(HostReportTest, ExitCodes) {
  struct Case {
    hwscan::ScanOutcome outcome;
    int code;
  };
  for (const Case& c : {
           Case{{QDFW_SCANNING_SUCCESS, false, true, 0, 0}, hwscan::kExitClean},
           Case{{QDFW_SCANNING_REBOOT_NEEDED, false, true, 0, 0}, hwscan::kExitClean},
           Case{{QDFW_SCANNING_SUCCESS, false, true, 3, 0}, hwscan::kExitThreatsFound},
           Case{{QDFW_SCANNING_SUCCESS, false, true, 3, 2}, hwscan::kExitThreatsFound},
           Case{{QDFW_SCANNING_SUCCESS, false, true, 0, 2}, hwscan::kExitIncomplete},
           Case{{QDFW_SCANNING_SUCCESS, false, false, 0, 0}, hwscan::kExitFailed},
           Case{{QDFW_SCANNING_ABORTED, true, true, 1, 0}, hwscan::kExitFailed},
           Case{{QDFW_SCANNING_FAILED, false, true, 0, 0}, hwscan::kExitFailed},
       }) {
    const hwscan::ScanOutcome& o = c.outcome;
    EXPECT_EQ(hwscan::ExitCodeFor(o), c.code)
        << o.scanResult << " " << o.interrupted << " " << o.saved << " " << o.threats << " " << o.unscanned;
  }
}

TEST(HostProgressTest, RedrawsAFewTimesASecondAndKeepsTheFolderEnd) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  hwscan::ProgressLine line(out, true, 40);
  const auto start = hwscan::ProgressLine::Clock::time_point{} + std::chrono::hours(1);
  line.AddFile("/a/", 1024 * 1024, start);
  line.AddFile("/b/", 1024 * 1024, start + std::chrono::milliseconds(100));  // counted, not drawn
  line.AddFile("/some/very/long/folder/name/\x1b[2Jevil/", 0, start + std::chrono::milliseconds(300));
  line.Clear();
  std::fclose(out);
  const std::string drawn(text, size);
  std::free(text);
  EXPECT_EQ(line.Files(), 3u);
  EXPECT_EQ(line.Bytes(), 2u * 1024 * 1024);
  // Two draws and a clear; the long folder cut from its start, its escape made harmless.
  EXPECT_EQ(drawn, "\r1 files, 1.0 MB, in /a/\x1b[K"
                   "\r3 files, 2.0 MB, in ...r/name/?[2Jevil/\x1b[K"
                   "\r\x1b[K");
  // A line that is not drawn only counts.
  hwscan::ProgressLine quiet(nullptr, true, 80);
  quiet.AddFile("/x/", 5);
  quiet.Clear();
  EXPECT_EQ(quiet.Bytes(), 5u);
}

}  // namespace

namespace {

// The walk's order, as --jobs puts together what its processes found.
// The top folder's scan goes first whatever its size (an interrupted run saves its
// document); the largest of the others next, equal ones in the walk's order.
TEST(HostWorkOrderTest, TopFirstThenLargestFirst) {
  const struct {
    std::vector<std::uint64_t> entries;
    std::vector<std::size_t> order;
  } cases[] = {
      {{}, {}},
      {{7}, {0}},
      {{1, 5, 500, 5, 0, 40}, {0, 2, 5, 1, 3, 4}},
      {{900, 3, 3, 3}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(hwscan::WorkOrder(c.entries), c.order);
}

// A file met under several names is counted once, under its first name in the walk's
// order that was recorded (opened); a name its scan could not open records nothing.
TEST(HostFilesCountedAgainTest, LaterNamesOfARecordedFileAndUnopenedNames) {
  std::vector<hwscan::NamedFile> files = {
      {"C:\\t\\b\\x.bin", 1, 10, 100, true}, {"C:\\t\\a\\x.bin", 1, 10, 100, true},  // one file, two folders
      {"C:\\t\\c.bin", 1, 11, 7, true},                                              // named once
      {"C:\\t\\d\\y.bin", 2, 10, 5, true},                                           // another volume, the same index
      {"C:\\t\\A\\y.bin", 1, 12, 30, true},  {"C:\\t\\Z\\y.bin", 1, 12, 30, true}};
  EXPECT_EQ(hwscan::NamedAgain(files), (std::set<std::pair<std::uint64_t, std::uint64_t>>{{1, 10}, {1, 12}}));
  hwscan::FilesCountedAgain again = hwscan::CountedAgain(files);
  EXPECT_EQ(again.files, 2u);
  EXPECT_EQ(again.bytes, 130u);

  // The scan of A could not open its name: the name in Z is read and counted again.
  const std::string document = "<QdfwDuviroDigineResults><summary><scannerResults><errors>"
                               "<error action=\"1\" code=\"5\" item=\"C:\\t\\A\\y.bin\"/>"
                               "<error action=\"7\" code=\"5\" item=\"C:\\t\\b\\x.bin\"/>"
                               "</errors></scannerResults></summary></QdfwDuviroDigineResults>";
  ASSERT_TRUE(hwscan::ForgetUnopened(files.begin(), files.end(), document));
  EXPECT_FALSE(files[4].recorded);
  EXPECT_TRUE(files[0].recorded);  // listed for another reason
  again = hwscan::CountedAgain(files);
  EXPECT_EQ(again.files, 1u);
  EXPECT_EQ(again.bytes, 100u);
  EXPECT_FALSE(hwscan::ForgetUnopened(files.begin(), files.end(), "<a"));
}

// What was read within a later name is what one process never reads: unless that name
// keeps no record (a file's single plain name, after a link led to it), which one process
// reads again.
TEST(HostFilesCountedAgainTest, MembersOfALaterNameThatLooksTheRecordUp) {
  const std::vector<hwscan::NamedFile> files = {{"C:\\t\\b\\y.zip", 1, 10, 100, true, 4, 1},
                                                {"C:\\t\\a\\x.zip", 1, 10, 100, true, 4, 1},
                                                {"C:\\t\\a\\link.zip", 1, 20, 50, true, 3, 0},
                                                {"C:\\t\\c\\plain.zip", 1, 20, 50, false, 3, 0},
                                                {"C:\\t\\c\\once.zip", 1, 30, 10, true, 2, 2}};
  const hwscan::FilesCountedAgain again = hwscan::CountedAgain(files);
  EXPECT_EQ(again.files, 2u);
  EXPECT_EQ(again.members, 4u);
  EXPECT_EQ(again.membersFound, 1u);
  EXPECT_EQ(again.items, (std::set<std::string, std::less<>>{"C:\\t\\b\\y.zip"}));
  const std::vector<std::pair<const char*, bool>> items = {
      {"C:\\t\\b\\y.zip|e.com", true},  {"C:\\t\\b\\y.zip|in.zip|e.com", true}, {"C:\\t\\b\\y.zip", false},
      {"C:\\t\\a\\x.zip|e.com", false}, {"C:\\t\\b\\y.zip.bak|e.com", false},   {"C:\\t\\c\\plain.zip|e.com", false}};
  for (const auto& [item, within] : items) EXPECT_EQ(hwscan::WithinCountedAgain(again, item), within) << item;
}

TEST(HostWalkOrderTest, PreOrderByNamesWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  const std::vector<Case> cases = {
      // A folder's entries by name without regard to case, then by bytes.
      {"C:\\t\\A", "C:\\t\\a1.txt", true},
      {"C:\\t\\a1.txt", "C:\\t\\A", false},
      {"C:\\t\\B", "C:\\t\\b", true},
      // A folder, then all that lies below it, then its next sibling.
      {"C:\\t\\a2", "C:\\t\\a2\\z\\y.txt", true},
      {"C:\\t\\a2\\z\\y.txt", "C:\\t\\b.txt", true},
      {"C:\\t\\b.txt", "C:\\t\\a2\\z\\y.txt", false},
      // Members, streams and a listing's pattern go with their entry: neither first.
      {"C:\\t\\a.zip|m", "C:\\t\\a.zip", false},
      {"C:\\t\\a.zip", "C:\\t\\a.zip|m", false},
      {"C:\\t\\f:s", "C:\\t\\f", false},
      {"C:\\t\\d\\*.*", "C:\\t\\d", false},
      {"C:\\t\\d\\*.*", "C:\\t\\d\\e", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(hwscan::WalkBefore(c.a, c.b), c.before);
  }
}

}  // namespace

namespace {

class HostFileSizesTest : public MachineFixture {};

// Each file's own size, across folders and back; a link's target's; nothing for a path
// that names no file.
TEST_F(HostFileSizesTest, OfFilesInTurnLinksAndMissingPaths) {
  WriteHostFile("C:\\a\\one.txt", "1");
  WriteHostFile("C:\\a\\three.txt", "333");
  WriteHostFile("C:\\b\\two.txt", "22");
  WriteHostFile("C:\\top.txt", "four");
  MakeJunction("C:\\b\\link.txt", "C:\\a\\three.txt");
  hwscan::FileSizes sizes;
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"C:\\a\\one.txt", 1}, {"C:\\a\\three.txt", 3}, {"C:\\b\\two.txt", 2},  {"C:\\b\\link.txt", 3},
      {"C:\\a\\one.txt", 1}, {"C:\\top.txt", 4},      {"C:\\a\\gone.txt", 0}, {"C:\\gone\\x.txt", 0},
  };
  for (const auto& [path, size] : cases) EXPECT_EQ(sizes.Of(path), size) << path;
}

// A file protection took from under the scan is named by a record real-time protection
// made during the scan, for that very file; older records, another source's, another
// file's and unreadable ones name nothing.
TEST(ProtectionFindingsTest, RecordsOfTheScanName) {
  const auto record = [](const std::string& id, int source, const std::string& file) {
    return "<QuarantineRecord threatId=\"5000001\" name=\"Test-File\" category=\"Virus\" quarantineId=\"" + id +
           "\" Source=\"" + std::to_string(source) + "\"><fixes><traces><trace type=\"5\" dispValue=\"" + file +
           "\" owner=\"1000\"/></traces></fixes></QuarantineRecord>";
  };
  const auto hostOf = [](std::string_view item) {
    std::string host(item.substr(2));
    for (char& c : host)
      if (c == '\\') c = '/';
    return host;
  };
  const std::vector<std::string> records = {
      record("{old}", 2, "C:\\srv\\a.com"),    record("{user}", 3, "C:\\srv\\b.com"),
      record("{other}", 2, "C:\\srv\\z.com"),  "<not a record",
      record("{new-a}", 2, "C:\\srv\\a.com"),  record("{new-b}", 2, "C:\\srv\\b.com"),
      record("{again-b}", 2, "C:\\srv\\b.com")};
  const std::set<std::string> before = hwscan::RecordIds({records[0], records[3]});
  EXPECT_EQ(before, std::set<std::string>{"{old}"});
  const std::vector<hwscan::ProtectionFinding> found =
      hwscan::FindQuarantinedByProtection(records, before, {"/srv/a.com", "/srv/b.com", "/srv/c.com"}, hostOf);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].item, "/srv/a.com");
  EXPECT_EQ(found[0].threat, "Test-File");
  EXPECT_EQ(found[0].category, "Virus");
  EXPECT_EQ(found[0].threatId, 5000001);
  EXPECT_EQ(found[1].item, "/srv/b.com");  // once, though two records name it
  EXPECT_TRUE(hwscan::FindQuarantinedByProtection(records, hwscan::RecordIds(records), {"/srv/a.com"}, hostOf).empty());
}

}  // namespace
