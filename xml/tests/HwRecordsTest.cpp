// The results reader and the quarantine record reader on small fixture documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwResults.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

using ::testing::HasSubstr;

// The fixture gives each count its own number, so a reader that takes the wrong attribute or
// element fails by value. The first threat holds its traces twice, first under TRACES with a
// comment between two entries and then under traces with one entry. The second threat lacks a
// name, a description and traces, which shows what each kind of gap gives.
constexpr const char* kResults =
    "<QdfwDuviroDigineResults>"
    "<summary scanGUID=\"g\" scanDescription=\"Quick scan\" threatDefinitionVersion=\"77\">"
    "<scannerResults><numThreats found=\"2\" ignored=\"0\"/>"
    "<numTracesScanned processes=\"1\" files=\"2\" registry=\"3\" cookies=\"4\"/>"
    "<numTracesFound procMemory=\"5\" files=\"6\" registry=\"7\" cookies=\"8\"/>"
    "<dateTimeStampUTC start=\"2024-01-01T10:00:00\" end=\"2024-01-01T10:05:00\"/></scannerResults>"
    "<cleanerResults><numThreats total=\"1\"/></cleanerResults></summary>"
    "<threats>"
    "<threat id=\"1002\" name=\"Trojan.Test\" category=\"Trojan\" level=\"2\" adviseType=\"3\" "
    "actionRequested=\"-1\" cleanerResult=\"-1\"><Desc>bad <b>one</b></Desc>"
    "<threatAdviceDetails>remove it</threatAdviceDetails>"
    "<TRACES><trace type=\"1\" dispValue=\"C:\\a.exe\"/><!--x--><trace type=\"3\" dispValue=\"HKLM\\x\"/></TRACES>"
    "<traces><trace type=\"4\" dispValue=\"C:\\last.exe\"/></traces></threat>"
    "<threat id=\"7\" category=\"Worm\" level=\"1\" adviseType=\"1\" actionRequested=\"-1\" cleanerResult=\"0\"/>"
    "</threats></QdfwDuviroDigineResults>";

class HwRecordsTest : public HwXmlFixture {};

// One pass over the fixture from the factory to the summary, the threats and their traces. It
// fixes which attribute feeds which accessor, and what a missing part does.
TEST_F(HwRecordsTest, TheSummaryAndTheThreatsReadAsTheDocumentHoldsThem) {
  CHwResultsFactory factory;
  // Here 0 means the text parsed and 1 that it did not. InitializeWithFile on this same class
  // answers 1 for success, so the two results must not be tested alike.
  ASSERT_EQ(factory.Initialize(kResults), 0);
  std::unique_ptr<CHwScanSummary> summary = factory.GetScanSummary();
  EXPECT_EQ(summary->ScanStartedAt(), "2024-01-01T10:00:00");
  EXPECT_EQ(summary->ScanEndAt(), "2024-01-01T10:05:00");
  EXPECT_EQ(summary->DefVersion(), 77);
  // Two elements are named numThreats and the parent tells them apart: the found count, 2, comes
  // from scannerResults and the cleaned count, 1, from the total in cleanerResults.
  EXPECT_EQ(summary->ThreatsFound(), 2);
  EXPECT_EQ(summary->ThreatsCleaned(), 1);
  EXPECT_EQ(summary->ScanType(), "Quick scan");
  int a = 0, b = 0, c = 0, d = 0;
  // The four arguments are filled in the order processes, files, registry, cookies, so the
  // fixture's 1, 2, 3, 4 must arrive in that order. The found traces below use 5 to 8 and
  // overwrite all four.
  summary->GetScanTraces(a, b, c, d);
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({1, 2, 3, 4}));
  summary->GetFoundTraces(a, b, c, d);
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({5, 6, 7, 8}));

  std::vector<std::unique_ptr<CHwThreat>> threats = factory.GetThreats();
  factory.Close();  // the views keep the document
  ASSERT_EQ(threats.size(), 2u);
  const CHwThreat& threat = *threats[0];
  EXPECT_EQ(threat.Id(), 1002);
  EXPECT_EQ(threat.Name(), "Trojan.Test");
  EXPECT_EQ(threat.Category(), "Trojan");
  EXPECT_EQ(threat.RiskLevel(), 2);
  EXPECT_EQ(threat.ActionTaken(), -1);
  EXPECT_EQ(threat.RecomendedAction(), 3);
  EXPECT_EQ(threat.Description(), "bad one");  // children found in any letter case
  EXPECT_EQ(threat.Advice(), "remove it");
  EXPECT_EQ(threat.InfectedFileCount(), 3);                            // the first traces, every child node
  std::vector<std::unique_ptr<CHwTrace>> traces = threat.GetTraces();  // the last traces
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]->Type(), 4);
  EXPECT_EQ(traces[0]->Path(), "C:\\last.exe");

  // Gaps are reported in two ways. A missing attribute, here the name, raises E_POINTER, while a
  // missing child element gives an empty optional, a count of 0 or an empty list.
  const CHwThreat& bare = *threats[1];
  EXPECT_EQ(Raised([&] { bare.Name(); }), E_POINTER);
  EXPECT_EQ(bare.Category(), "Worm");
  EXPECT_EQ(bare.Description(), std::nullopt);
  EXPECT_EQ(bare.InfectedFileCount(), 0);
  EXPECT_TRUE(bare.GetTraces().empty());
}

// The document's rule, shared by all its readers: below the root an element's name counts
// in any letter case; the root only as written.
TEST_F(HwRecordsTest, NamesBelowTheRootReadInAnyCaseTheRootOnlyAsWritten) {
  std::string shouted = kResults;
  for (const std::string name : {"summary", "scannerResults", "cleanerResults", "numThreats", "numTracesScanned",
                                 "numTracesFound", "dateTimeStampUTC", "threat"}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string open : {"<", "</"}) {
      // The search is case-sensitive, so a replaced name no longer matches and looking again from
      // the same place moves on to the next one. The leading bracket keeps attributes such as
      // threatDefinitionVersion as they are. The name threat also matches the start of threats, so
      // that list becomes THREATs and is tested in mixed case too.
      for (std::size_t at = shouted.find(open + name); at != std::string::npos; at = shouted.find(open + name, at))
        shouted.replace(at + open.size(), name.size(), upper);
    }
  }
  // Guards the test itself: had the loop replaced nothing, the checks below would pass on the
  // unchanged text.
  ASSERT_EQ(shouted.find("<summary"), std::string::npos);
  CHwResultsFactory factory;
  ASSERT_EQ(factory.Initialize(shouted), 0);
  std::unique_ptr<CHwScanSummary> summary = factory.GetScanSummary();
  EXPECT_EQ(summary->ScanStartedAt(), "2024-01-01T10:00:00");
  EXPECT_EQ(summary->DefVersion(), 77);
  EXPECT_EQ(summary->ThreatsFound(), 2);
  EXPECT_EQ(summary->ThreatsCleaned(), 1);
  int a = 0, b = 0, c = 0, d = 0;
  summary->GetFoundTraces(a, b, c, d);
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({5, 6, 7, 8}));
  EXPECT_EQ(factory.GetThreats().size(), 2u);

  // The root's start and end tags are changed alike, from Qdfw to QDFW, so the text stays well
  // formed and only the root's name is at stake.
  std::string root = kResults;
  for (std::size_t at = root.find("QdfwDuviroDigineResults"); at != std::string::npos;
       at = root.find("QdfwDuviroDigineResults", at + 1))
    root.replace(at, 4, "QDFW");
  CHwResultsFactory other;
  // Parsing succeeds with 0 although the root is not the expected one. The mismatch shows later,
  // as a count of 0 and an empty list and not as an error.
  ASSERT_EQ(other.Initialize(root), 0);
  EXPECT_EQ(other.GetScanSummary()->ThreatsFound(), 0);
  EXPECT_TRUE(other.GetThreats().empty());
}

TEST_F(HwRecordsTest, ACommentAmongTheTracesHasNoAttributes) {
  std::string text = kResults;
  // With the second list cut out, the last traces element of the first threat is TRACES, so
  // GetTraces now returns the list that holds the comment.
  text.erase(text.find("<traces><trace type=\"4\""),
             std::string("<traces><trace type=\"4\" dispValue=\"C:\\last.exe\"/></traces>").size());
  CHwResultsFactory factory;
  ASSERT_EQ(factory.Initialize(text), 0);
  std::vector<std::unique_ptr<CHwTrace>> traces = factory.GetThreats()[0]->GetTraces();
  // The two entries and the comment between them each get a view, so the registry entry sits at
  // index 2, not 1. A caller that walks the list must expect a view whose attributes raise.
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_EQ(traces[2]->Path(), "HKLM\\x");
  EXPECT_EQ(Raised([&] { traces[1]->Type(); }), E_POINTER);
}

TEST_F(HwRecordsTest, TextThatDoesNotParseLeavesAnEmptyDocument) {
  CHwResultsFactory factory;
  // The root is left open, so parsing fails with 1. The factory can still be asked for its threats
  // and summary afterwards, and the summary is an object, not null.
  ASSERT_EQ(factory.Initialize("<QdfwDuviroDigineResults>"), 1);
  EXPECT_TRUE(factory.GetThreats().empty());
  std::unique_ptr<CHwScanSummary> summary = factory.GetScanSummary();
  EXPECT_EQ(summary->ScanStartedAt(), std::nullopt);
  EXPECT_EQ(summary->ThreatsFound(), 0);
  int unchanged = 9;
  // One variable stands for all four results, so a write to any of them would show. Without a
  // document the call leaves its arguments alone, and a caller has to set them beforehand.
  summary->GetScanTraces(unchanged, unchanged, unchanged, unchanged);
  EXPECT_EQ(unchanged, 9);
  EXPECT_EQ(Raised([&] { summary->ScanType(); }), E_POINTER);
  // Unlike the getter above, the setter does not raise when there is no summary element: the call
  // simply has no effect.
  summary->SetScanType("nothing to change");
}

TEST_F(HwRecordsTest, SavedRecordsCarryTheRequestedActionInTheManualScanFolder) {
  // Save does not make this folder; the last check of this test shows it raising when the folder
  // is absent.
  MakeHostFolder("C:\\Program\\ManualScan");
  CHwResultsFactory factory;
  ASSERT_EQ(factory.Initialize(kResults), 0);
  // The threat is moved out of a temporary list, yet it still edits the factory's document, which
  // is why the later saves carry its changes.
  std::unique_ptr<CHwThreat> threat = std::move(factory.GetThreats()[0]);
  // The setter writes actionRequested, while the getter reads adviseType, so a value set here is
  // found in the saved text and not through RecomendedAction.
  threat->SetRecomendedAction(3);
  EXPECT_EQ(threat->RecomendedAction(), 3);  // still the advice
  threat->SetRecomendedAction(1);
  factory.GetScanSummary()->SetScanType("Deep scan");
  EXPECT_EQ(factory.Save("temp.xml"), "C:\\Program\\ManualScan\\temp.xml");
  // The second save must replace the file whole: the text read back below holds the 3 set here, in
  // place of the 1 saved before.
  threat->SetRecomendedAction(3);
  EXPECT_EQ(factory.Save("temp.xml"), "C:\\Program\\ManualScan\\temp.xml");  // over the first

  CHwResultsFactory again;
  // Success is 1 for a file, against 0 for text.
  ASSERT_EQ(again.InitializeWithFile("C:\\Program\\ManualScan\\temp.xml"), 1);
  EXPECT_EQ(again.GetScanSummary()->ScanType(), "Deep scan");
  EXPECT_THAT(ReadHostFile("C:\\Program\\ManualScan\\temp.xml"), HasSubstr("actionRequested=\"3\""));
  EXPECT_EQ(again.GetThreats()[0]->RecomendedAction(), 3);
  // The text is what Save writes; a document that did not load has none.
  EXPECT_EQ(factory.Text(), ReadHostFile("C:\\Program\\ManualScan\\temp.xml"));
  CHwResultsFactory failed;
  failed.Initialize("<QdfwDuviroDigineResults>");
  EXPECT_EQ(Raised([&] { failed.Text(); }), E_POINTER);

  // The name has to be a plain file name. An empty one, a parent folder, either kind of slash and
  // a drive prefix are each refused with E_INVALIDARG, so a save stays inside ManualScan.
  for (const char* name : {"", "..", "..\\x.xml", "a/b.xml", "D:x.xml"}) {
    EXPECT_EQ(Raised([&] { factory.Save(name); }), E_INVALIDARG) << name;
  }
  // The folder is worked out from the program's path at the time of each save, so the same factory
  // that saved before now looks under C:\Elsewhere.
  platform::SetModuleFileName("C:\\Elsewhere\\hw.exe");  // no ManualScan folder there
  EXPECT_EQ(Raised([&] { factory.Save("temp.xml"); }), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

// The description's element is in capitals, there is no advice, and one fix is a file and the
// other a registry key.
constexpr const char* kRecord =
    "<QdfwQuarantineRecordXML threatId=\"5000001\" name=\"EICAR\" level=\"1\" category=\"Virus\" "
    "quarantineId=\"{11111111-2222-3333-4444-555555555555}\" dateTimeStampUTC=\"2024-02-03T04:05:06\" Source=\"0\">"
    "<DESC>test file</DESC>"
    "<fixes><fix traceType=\"1\" dispValue=\"C:\\a.com\"/><fix traceType=\"3\" dispValue=\"HKLM\\k\"/></fixes>"
    "</QdfwQuarantineRecordXML>";

TEST_F(HwRecordsTest, AQuarantineRecordReadsAsStored) {
  WriteHostFile("C:\\Quarantine\\QR{1}5000001.xml", kRecord);
  // Declared outside the block so that it outlives the factory: every check after the block reads
  // a record that must keep its document alive by itself.
  std::unique_ptr<CHwQurantineResult> record;
  {
    CHwQurantineResultFactory factory;
    // This factory answers 0 for a file that loaded, where the results factory answers 1.
    ASSERT_EQ(factory.InitializeWithFile("C:\\Quarantine\\QR{1}5000001.xml"), 0);
    record = factory.GetQurantineResults();
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->QurantineId(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(record->ThreadId(), 5000001);
  EXPECT_EQ(record->ThreatName(), "EICAR");
  EXPECT_EQ(record->CategoryName(), "Virus");
  EXPECT_EQ(record->ThreatLevel(), 1);
  EXPECT_EQ(record->DateTime(), "2024-02-03T04:05:06");
  EXPECT_EQ(record->Source(), 0);
  EXPECT_EQ(record->Description(), "test file");
  EXPECT_EQ(record->Advice(), std::nullopt);
  // The entries come from the fixes in document order, with Type taken from traceType and Path
  // from dispValue. Registry keys are listed beside files.
  std::vector<std::unique_ptr<CHwQuarantinedFile>> files = record->GetQuranantinedFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->Type(), 1);
  EXPECT_EQ(files[0]->Path(), "C:\\a.com");
  EXPECT_EQ(files[1]->Path(), "HKLM\\k");
}

// A record as the service hands it out, here one of a file quarantined by hand, holds its
// objects as traces only: the console's list shows where they were from them.
TEST_F(HwRecordsTest, ARecordWithoutFixesGivesItsTraces) {
  CHwQurantineResultFactory factory;
  ASSERT_EQ(factory.Initialize("<QdfwQuarantineRecordXML Source=\"3\" name=\"User designated threat\"><traces>"
                               "<trace type=\"4\" dispValue=\"C:\\root\\hand.txt\" owner=\"0\">"
                               "<attr n=\"path\" v=\"C:\\root\\hand.txt\"/></trace></traces>"
                               "</QdfwQuarantineRecordXML>"),
            0);
  // In a trace the kind is in the attribute type, not traceType as in a fix, and both reach the
  // caller through the same Type. The nested attr element is not counted as an object, so the list
  // has one entry.
  std::vector<std::unique_ptr<CHwQuarantinedFile>> objects = factory.GetQurantineResults()->GetQuranantinedFiles();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->Type(), 4);
  EXPECT_EQ(objects[0]->Path(), "C:\\root\\hand.txt");
}

TEST_F(HwRecordsTest, ARecordWithoutItsRootOrFixesGivesNothing) {
  CHwQurantineResultFactory factory;
  WriteHostFile("C:\\Quarantine\\other.xml", "<QdfwDuviroDigineResults/>");
  EXPECT_EQ(factory.InitializeWithFile("C:\\Quarantine\\other.xml"), 0);
  // The file loaded, so the wrong root shows up here, as a null record. Callers have to test the
  // record as well as the load result.
  EXPECT_EQ(factory.GetQurantineResults(), nullptr);
  // The same factory is loaded again and the new document takes the old one's place. Now the root
  // is right but empty: the record exists, its list is empty, and a missing Source raises.
  ASSERT_EQ(factory.Initialize("<QdfwQuarantineRecordXML name=\"x\"/>"), 0);
  EXPECT_TRUE(factory.GetQurantineResults()->GetQuranantinedFiles().empty());
  EXPECT_EQ(Raised([&] { factory.GetQurantineResults()->Source(); }), E_POINTER);
}

}  // namespace
