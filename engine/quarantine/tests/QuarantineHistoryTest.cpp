// The quarantine history, single record texts and the id walk over record files that the
// real record writer made, beside hostile ones others may have put in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/common/Limits.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/quarantine/QuarantineHistory.h"
#include "engine/quarantine/tests/QuarantineTestMachine.h"
#include "platform/text.h"

namespace {

using quarantine::kQuarantineDone;
using quarantine::QuarantineHistory;

constexpr const char* kScanGuid = "{00000000-0000-0000-0000-0000000000AB}";

std::vector<std::string> AttributeNames(pugi::xml_node element) {
  std::vector<std::string> names;
  for (const pugi::xml_attribute a : element.attributes()) names.push_back(a.name());
  return names;
}

std::vector<std::string> ChildNames(pugi::xml_node element) {
  std::vector<std::string> names;
  for (const pugi::xml_node c : element.children()) names.push_back(c.name());
  return names;
}

// The `attr` child values of a trace element, as "name=value".
std::vector<std::string> TraceAttrs(pugi::xml_node trace) {
  std::vector<std::string> out;
  for (const pugi::xml_node a : trace.children("attr")) {
    out.push_back(std::string(a.attribute("n").value()) + "=" + a.attribute("v").value());
  }
  return out;
}

class QuarantineHistoryTest : public QuarantineTestMachine {
 protected:
  // Quarantines one file for threat through the real record writer; the quarantine id.
  std::string QuarantineFile(const ThreatData& threat, const std::string& victim) {
    quarantine::QuarantineRecord record;
    CustomXMLParser parser;
    EXPECT_TRUE(record.Open(&utils_, &options_, &parser));
    record.SetThreat(&threat);
    EXPECT_TRUE(record.CreateQuarantineRecdXMLRootNode(kScanGuid));
    WriteHostFile(victim, "payload of " + victim);
    EXPECT_EQ(record.GetFileFix()->MoveFileToQuarantine(victim.c_str(),
                                                        {.kind = 4, .fileInfector = true, .crc8Low = 1, .crc8High = 2}),
              kQuarantineDone);
    const std::string id = record.GetRecordText();
    EXPECT_TRUE(HostFileExists(RecordFile(id, threat.threatId)));
    return id;
  }
  static ThreatData Threat(std::uint32_t id, const std::string& name) {
    ThreatData threat;
    threat.threatId = id;
    threat.name = name;
    threat.category = "Trojan";
    threat.type = "Backdoor";
    threat.level = 4;
    threat.adviseType = 3;
    threat.canQuarantine = true;
    threat.author = "someone";
    threat.optionalScan = 1;
    threat.authorURL = "http://example.invalid/";
    threat.description = "does harm";
    threat.advice = "remove it";
    threat.customData = "<x>";
    return threat;
  }
  static std::string RecordFile(const std::string& id, std::uint32_t threatId) {
    return std::string(kQuarantine) + "\\QR" + id + std::to_string(threatId) + ".xml";
  }

  // The history document, or an empty one when there is no text.
  bool History(pugi::xml_document& document) {
    std::string text;
    if (!quarantine::BuildQuarantineHistory(kQuarantine, text)) return false;
    EXPECT_TRUE(document.load_string(text.c_str())) << text;
    return true;
  }
  static std::vector<std::string> ListedIds(pugi::xml_node root) {
    std::vector<std::string> ids;
    for (const pugi::xml_node r : root.children()) ids.push_back(r.attribute("quarantineId").value());
    return ids;
  }

  // Every answer of a walk with a fresh history per step, as the engine context does it.
  std::vector<std::string> WalkIds() {
    std::vector<std::string> ids;
    std::string cursor;
    for (int step = 0; step < 50; ++step) {
      std::string next;
      if (!quarantine::GetNextQuarantineID(kQuarantine, cursor, next)) {
        EXPECT_TRUE(next.empty());
        return ids;
      }
      ids.push_back(next);
      cursor = next;
    }
    ADD_FAILURE() << "the id walk does not end";
    return ids;
  }
};

// A record file that is not a usable record, put between two good ones.
enum class Shape { kFile, kFolder, kLink, kOversized };
struct Hostile {
  const char* name;
  const char* contents;  // the file's, or for a link the file it points to
  Shape shape = Shape::kFile;
};
void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

constexpr const char* kLinkedRecord =
    R"(<QdfwQuarantineRecordXML threatId="7" quarantineId="{00000000-0000-0000-0000-000000000007}">)"
    R"(<fixes/></QdfwQuarantineRecordXML>)";

class HistoryHostileRecordTest : public QuarantineHistoryTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HistoryHostileRecordTest, ListsTheGoodRecordsAroundABadOneInFolderOrder) {
  const ThreatData first = Threat(501, "Trojan.First");
  const ThreatData second = Threat(502, "Worm.Second");
  std::vector<std::string> ids = {QuarantineFile(first, "C:\\data\\one.exe"),
                                  QuarantineFile(second, "C:\\data\\two.exe")};
  std::vector<std::string> files = {RecordFile(ids[0], 501), RecordFile(ids[1], 502)};
  if (platform::CompareNoCase(files[0], files[1]) > 0) {
    std::swap(ids[0], ids[1]);
    std::swap(files[0], files[1]);
  }
  // Sorts right after the first record and before the second.
  const std::string bad = std::string(kQuarantine) + "\\QR" + ids[0] + "9999999.xml";
  switch (GetParam().shape) {
    case Shape::kFile: WriteHostFile(bad, GetParam().contents); break;
    case Shape::kFolder: MakeHostFolder(bad); break;
    case Shape::kLink:
      WriteHostFile("C:\\elsewhere\\record.xml", GetParam().contents);
      MakeJunction(bad, "C:\\elsewhere\\record.xml");
      break;
    case Shape::kOversized: MakeSparseFile(bad, kMaxXmlDocumentBytes + 1); break;
  }

  pugi::xml_document document;
  ASSERT_TRUE(History(document));
  const pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.name(), "QdfwQuarantineHistoryXML");
  EXPECT_FALSE(root.first_attribute());
  EXPECT_EQ(ListedIds(root), ids);
  for (const pugi::xml_node record : root.children()) {
    EXPECT_STREQ(record.name(), "QdfwQuarantineRecordXML");
    EXPECT_EQ(AttributeNames(record),
              (std::vector<std::string>{"scanGUID", "dateTimeStampUTC", "quarantineFolder", "Source", "BufferOnly",
                                        "threatId", "name", "level", "category", "type", "quarantineId", "adviseType",
                                        "canQuarantine", "author", "optionalScan"}));
    EXPECT_EQ(ChildNames(record),
              (std::vector<std::string>{"authorURL", "desc", "threatAdviceDetails", "customData", "traces"}));
  }
  const pugi::xml_node one = root.first_child();
  const bool firstIsOne = std::string(one.attribute("threatId").value()) == "501";
  const ThreatData& threat = firstIsOne ? first : second;
  EXPECT_STREQ(one.attribute("scanGUID").value(), kScanGuid);
  EXPECT_STREQ(one.attribute("quarantineFolder").value(), kQuarantine);
  EXPECT_STREQ(one.attribute("Source").value(), "0");
  EXPECT_STREQ(one.attribute("BufferOnly").value(), "false");
  EXPECT_EQ(one.attribute("name").value(), threat.name);
  EXPECT_STREQ(one.attribute("level").value(), "4");
  EXPECT_STREQ(one.attribute("category").value(), "Trojan");
  EXPECT_STREQ(one.attribute("type").value(), "Backdoor");
  EXPECT_STREQ(one.attribute("adviseType").value(), "3");
  EXPECT_STREQ(one.attribute("canQuarantine").value(), "true");
  EXPECT_STREQ(one.attribute("author").value(), "someone");
  EXPECT_STREQ(one.attribute("optionalScan").value(), "1");
  EXPECT_STREQ(one.child("authorURL").text().get(), "http://example.invalid/");
  EXPECT_STREQ(one.child("desc").text().get(), "does harm");
  EXPECT_STREQ(one.child("threatAdviceDetails").text().get(), "remove it");
  EXPECT_STREQ(one.child("customData").text().get(), "<x>");
  const pugi::xml_node trace = one.child("traces").child("trace");
  const std::string victim = firstIsOne ? "C:\\data\\one.exe" : "C:\\data\\two.exe";
  EXPECT_STREQ(trace.attribute("type").value(), "4");
  EXPECT_EQ(trace.attribute("dispValue").value(), victim);
  EXPECT_EQ(TraceAttrs(trace), (std::vector<std::string>{"path=" + victim, "isFileInfector=true"}));
  EXPECT_FALSE(trace.next_sibling());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HistoryHostileRecordTest,
    ::testing::Values(
        Hostile{"NotXml", "garbage <QdfwQuarantineRecordXML"},
        Hostile{"OtherRoot", "<Other threatId=\"7\" quarantineId=\"{00000000-0000-0000-0000-000000000007}\"/>"},
        Hostile{"NoThreatId", "<QdfwQuarantineRecordXML quarantineId=\"{00000000-0000-0000-0000-000000000007}\"/>"},
        Hostile{"BadThreatId",
                "<QdfwQuarantineRecordXML threatId=\"-5\" quarantineId=\"{00000000-0000-0000-0000-000000000007}\"/>"},
        Hostile{"NoQuarantineId", "<QdfwQuarantineRecordXML threatId=\"7\"/>"},
        Hostile{"IdNotAGuid", "<QdfwQuarantineRecordXML threatId=\"7\" quarantineId=\"..\\..\\x\"/>"},
        Hostile{"EmptyFile", ""}, Hostile{"Folder", "", Shape::kFolder},
        // A link may lead anywhere; a size no record has is not read at all.
        Hostile{"Link", kLinkedRecord, Shape::kLink}, Hostile{"Oversized", "", Shape::kOversized}),
    [](const auto& c) { return std::string(c.param.name); });

// A hand-written record: fixes of every kind in mixed order, a fix that cannot be read and
// one naming a file outside the quarantine folder; the folder it names has moved since.
constexpr const char* kMixedRecord =
    R"(<QdfwQuarantineRecordXML threatId="77" name="Mix" level="2" category="Adware" type="t" )"
    R"(adviseType="1" canQuarantine="TRUE" author="a" optionalScan="0" )"
    R"(quarantineId="{11111111-2222-3333-4444-555555555555}" dateTimeStampUTC="2026-01-02T03:04:05" )"
    R"(scanGUID="{S}" quarantineLocation="D:\Moved" Source="2" BufferOnly="true" threatDefinitionVersion="9">)"
    R"(<desc>d</desc><fixes>)"
    R"(<fix traceType="3" actionType="1" isTransient="false" dispValue="r">)"
    R"(<originalAttributes hive="HKEY_LOCAL_MACHINE" key="Software\Run" valueName="evil" valueType="1" valueData="41"/>)"
    R"(<quarantineAttributes hive="HKEY_LOCAL_MACHINE" key="Software\Run" valueName="evil" valueType="1" valueData=""/></fix>)"
    R"(<fix traceType="4" actionType="0" isTransient="false" dispValue="f">)"
    R"(<originalAttributes path="C:\a.exe"/>)"
    R"(<quarantineAttributes quarantineName="{AAAAAAAA-0000-0000-0000-000000000001}" isEncrypted="true"/></fix>)"
    R"(<fix actionType="0"><originalAttributes path="C:\no-type.exe"/></fix>)"
    R"(<fix traceType="4" actionType="0"><originalAttributes path="C:\escape.exe"/>)"
    R"(<quarantineAttributes quarantineName="..\..\x" isEncrypted="true"/></fix>)"
    R"(<fix traceType="18" actionType="0" isTransient="true">)"
    R"(<originalAttributes arcPath="C:\z.zip" arcMember="in\m.exe" arcType="3" isFileInfector="true"/>)"
    R"(<quarantineAttributes quarantineName="{AAAAAAAA-0000-0000-0000-000000000002}" isEncrypted="false"/></fix>)"
    R"(<fix traceType="5" actionType="0"><originalAttributes path="C:\dir" hidden="true"/></fix>)"
    R"(<fix traceType="3" actionType="0"><originalAttributes hive="HKLM" key="Software\New"/><quarantineAttributes/></fix>)"
    R"(<fix traceType="16" actionType="0" isTransient="true"><originalAttributes path="C:\buf"/>)"
    R"(<quarantineAttributes quarantineName="{AAAAAAAA-0000-0000-0000-000000000003}" isEncrypted="true"/></fix>)"
    R"(<fix traceType="3" actionType="1"><originalAttributes hive="HKEY_CURRENT_USER" key="K" valueName="" valueType="4"/>)"
    R"(<quarantineAttributes hive="HKEY_CURRENT_USER" key="K" valueName="" valueType="4"/></fix>)"
    R"(</fixes></QdfwQuarantineRecordXML>)";

TEST_F(QuarantineHistoryTest, TracesListFileSystemFixesFirstThenRegistryOnesAndLeaveOutUnreadableFixes) {
  WriteHostFile(std::string(kQuarantine) + "\\QR{11111111-2222-3333-4444-555555555555}77.xml", kMixedRecord);
  pugi::xml_document document;
  ASSERT_TRUE(History(document));
  const pugi::xml_node record = document.document_element().child("QdfwQuarantineRecordXML");
  EXPECT_STREQ(record.attribute("quarantineFolder").value(), "D:\\Moved");
  EXPECT_STREQ(record.attribute("quarantineId").value(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_STREQ(record.attribute("canQuarantine").value(), "true");
  EXPECT_STREQ(record.attribute("BufferOnly").value(), "true");
  EXPECT_STREQ(record.attribute("Source").value(), "2");
  EXPECT_EQ(ChildNames(record), (std::vector<std::string>{"desc", "traces"}));

  struct Expected {
    const char* type;
    const char* display;
    std::vector<std::string> attrs;
  };
  const std::vector<Expected> expected = {
      {"4", "C:\\a.exe", {"path=C:\\a.exe"}},
      {"18", "C:\\z.zip|in\\m.exe", {"arcType=3", "arcPath=C:\\z.zip", "arcMember=in\\m.exe", "isFileInfector=true"}},
      {"5", "C:\\dir", {"hidden=true", "path=C:\\dir"}},
      {"16", "C:\\buf", {"path=C:\\buf"}},
      {"3",
       "HKEY_LOCAL_MACHINE\\Software\\Run\\evil 1",
       {"hive=HKEY_LOCAL_MACHINE", "key=Software\\Run", "valueType=1", "valueName=evil"}},
      {"3", "HKEY_CURRENT_USER\\K 4", {"hive=HKEY_CURRENT_USER", "key=K", "valueType=4", "valueName="}},
  };
  std::size_t index = 0;
  for (const pugi::xml_node trace : record.child("traces").children()) {
    ASSERT_LT(index, expected.size());
    EXPECT_STREQ(trace.name(), "trace");
    EXPECT_STREQ(trace.attribute("type").value(), expected[index].type) << index;
    EXPECT_STREQ(trace.attribute("dispValue").value(), expected[index].display) << index;
    EXPECT_EQ(TraceAttrs(trace), expected[index].attrs) << index;
    ++index;
  }
  EXPECT_EQ(index, expected.size());
}

TEST_F(QuarantineHistoryTest, NoRecordFileGivesNoHistoryText) {
  pugi::xml_document document;
  EXPECT_FALSE(History(document)) << "empty folder";
  // Quarantined data and other files are no records.
  WriteHostFile(std::string(kQuarantine) + "\\{AAAAAAAA-0000-0000-0000-000000000001}", "data");
  WriteHostFile(std::string(kQuarantine) + "\\QR-notes.txt", "x");
  EXPECT_FALSE(History(document)) << "no record among the files";

  std::string text = "left over";
  EXPECT_FALSE(quarantine::BuildQuarantineHistory("C:\\NoSuchFolder", text)) << "missing folder";
  EXPECT_TRUE(text.empty());
  QuarantineHistory history;
  ASSERT_TRUE(history.Create("C:\\NoSuchFolder"));
  EXPECT_EQ(history.GetHistoryXMLBuffer(), nullptr);
  EXPECT_FALSE(history.Create(""));
}

TEST_F(QuarantineHistoryTest, OnlyBadRecordsGiveAnEmptyHistoryRoot) {
  WriteHostFile(std::string(kQuarantine) + "\\QR{AAAAAAAA-0000-0000-0000-000000000001}1.xml", "<broken");
  std::string text;
  ASSERT_TRUE(quarantine::BuildQuarantineHistory(kQuarantine, text));
  EXPECT_EQ(text, "<QdfwQuarantineHistoryXML/>");
}

TEST_F(QuarantineHistoryTest, TheTextIsMadeOnceAndHandedOutAgain) {
  QuarantineFile(Threat(9, "A"), "C:\\data\\a.exe");
  QuarantineHistory history;
  ASSERT_TRUE(history.Create(kQuarantine));
  const std::string* text = history.GetHistoryXMLBuffer();
  ASSERT_NE(text, nullptr);
  const std::string first = *text;
  EXPECT_EQ(first.find("<?xml"), std::string::npos);
  QuarantineFile(Threat(10, "B"), "C:\\data\\b.exe");
  ASSERT_NE(history.GetHistoryXMLBuffer(), nullptr);
  EXPECT_EQ(*history.GetHistoryXMLBuffer(), first);
  // A new generation after a dispose sees the new record.
  ASSERT_TRUE(history.Dispose());
  ASSERT_TRUE(history.Create(kQuarantine));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(history.GetHistoryXMLBuffer()->c_str()));
  EXPECT_EQ(ListedIds(document.document_element()).size(), 2u);
}

TEST_F(QuarantineHistoryTest, OneRecordByIdIsItsElementAsTheDocumentElement) {
  const std::string id = QuarantineFile(Threat(31, "One"), "C:\\data\\one.exe");
  QuarantineFile(Threat(32, "Other"), "C:\\data\\other.exe");
  std::string text;
  bool found = false;
  ASSERT_TRUE(quarantine::GetQuarantineRecordXML(kQuarantine, id, text, found));
  EXPECT_TRUE(found);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(text.c_str()));
  const pugi::xml_node record = document.document_element();
  EXPECT_STREQ(record.name(), "QdfwQuarantineRecordXML");
  EXPECT_FALSE(record.next_sibling());
  EXPECT_EQ(record.attribute("quarantineId").value(), id);
  EXPECT_STREQ(record.attribute("threatId").value(), "31");
  EXPECT_STREQ(record.child("traces").child("trace").attribute("dispValue").value(), "C:\\data\\one.exe");

  struct Case {
    const char* id;
    bool found;
  };
  // An id is never a pattern or a path: only a braced GUID names a record.
  WriteHostFile(std::string(kQuarantine) + "\\QR{BBBBBBBB-0000-0000-0000-000000000001}5.xml", "<broken");
  for (const Case& c :
       {Case{"{CCCCCCCC-0000-0000-0000-000000000001}", false}, Case{"*", false}, Case{"..\\..\\x", false},
        Case{"", false}, Case{"{BBBBBBBB-0000-0000-0000-000000000001}", true}}) {
    text = "stale";
    EXPECT_FALSE(quarantine::GetQuarantineRecordXML(kQuarantine, c.id, text, found)) << c.id;
    EXPECT_EQ(found, c.found) << c.id;
    EXPECT_TRUE(text.empty()) << c.id;
  }
}

TEST_F(QuarantineHistoryTest, IdWalkAnswersEveryIdOnceInFolderOrderPastBadAndRepeatedRecords) {
  std::vector<std::string> ids;
  for (std::uint32_t n = 1; n <= 3; ++n)
    ids.push_back(QuarantineFile(Threat(n, "T"), "C:\\data\\" + std::to_string(n)));
  std::vector<std::string> files;
  for (std::uint32_t n = 1; n <= 3; ++n) files.push_back(RecordFile(ids[n - 1], n));
  // Sorted as the folder lists them.
  std::vector<std::size_t> order = {0, 1, 2};
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return platform::CompareNoCase(files[a], files[b]) < 0; });
  std::vector<std::string> expected;
  for (std::size_t i : order) expected.push_back(ids[i]);
  // Unreadable records first and between, a copy repeating an id, a folder.
  WriteHostFile(std::string(kQuarantine) + "\\QR{00000000-0000-0000-0000-000000000000}1.xml", "<broken");
  WriteHostFile(std::string(kQuarantine) + "\\QR" + expected[0] + "99.xml", "");
  std::filesystem::copy_file(HostPath(files[order[0]]),
                             HostPath(std::string(kQuarantine) + "\\QR" + expected[1] + "0.xml"));
  std::filesystem::copy_file(HostPath(files[order[0]]),
                             HostPath(std::string(kQuarantine) + "\\QR" + expected[2] + "9.xml"));
  MakeHostFolder(std::string(kQuarantine) + "\\QR" + expected[1] + "5.xml");

  EXPECT_EQ(WalkIds(), expected);

  // One object walking with its own answers gives the same.
  QuarantineHistory history;
  ASSERT_TRUE(history.Create(kQuarantine));
  std::vector<std::string> walked;
  std::string buffer;
  for (int step = 0; step < 10 && history.GetNextQuarantineID(buffer, 64); ++step) walked.push_back(buffer);
  EXPECT_EQ(walked, expected);
  EXPECT_TRUE(buffer.empty());
}

TEST_F(QuarantineHistoryTest, IdWalkEndsWhenTheCursorsRecordIsGone) {
  const std::string a = QuarantineFile(Threat(1, "T"), "C:\\data\\a");
  const std::string b = QuarantineFile(Threat(2, "T"), "C:\\data\\b");
  std::string next;
  ASSERT_TRUE(quarantine::GetNextQuarantineID(kQuarantine, "", next));
  std::filesystem::remove(HostPath(RecordFile(next, next == a ? 1 : 2)));
  EXPECT_FALSE(quarantine::GetNextQuarantineID(kQuarantine, std::string(next), next));
  EXPECT_TRUE(next.empty());
  // An empty or missing folder ends at once.
  EXPECT_FALSE(quarantine::GetNextQuarantineID("C:\\NoSuchFolder", "", next));
  (void)b;
}

TEST_F(QuarantineHistoryTest, IdWalkNeedsRoomForTheIdAndItsTerminator) {
  const std::string id = QuarantineFile(Threat(1, "T"), "C:\\data\\a");
  ASSERT_EQ(id.size(), 38u);
  QuarantineHistory history;
  ASSERT_TRUE(history.Create(kQuarantine));
  std::string buffer;
  EXPECT_FALSE(history.GetNextQuarantineID(buffer, 38));
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(history.GetNextQuarantineID(buffer, 39));
  EXPECT_EQ(buffer, id);
}

}  // namespace
