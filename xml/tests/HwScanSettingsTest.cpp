// The scan settings file, on the shipped file and on small fixtures.
#include "xml/HwScanSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "xml/tests/HwXmlFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test writes its own HwScanConfig.xml into the program folder first and then loads it
// through Load, so no test depends on what another one saved.
class HwScanSettingsTest : public HwXmlFixture {
 protected:
  // A factory over a fresh load of the program folder's file.
  std::unique_ptr<CHwScanSettingsFactory> Load() const {
    // Initailize answers 1 on success. The check is an EXPECT because an ASSERT returns without a
    // value and so cannot stand in a function that returns one; a failed load is reported and the
    // factory still handed back.
    auto factory = std::make_unique<CHwScanSettingsFactory>();
    EXPECT_EQ(factory->Initailize(), 1);
    return factory;
  }
  // Lists the text of every view in document order. A comment among the paths is a view as well,
  // so its text appears here too.
  static std::vector<std::string> Paths(const CHwScanSettings& settings) {
    std::vector<std::string> paths;
    for (const auto& path : settings.GetScanPaths()) paths.push_back(path->ScanPath());
    return paths;
  }
};

// Every accessor of every scan kind and of the schedule finds its attribute in the
// shipped file, since no setter may create one.
TEST_F(HwScanSettingsTest, TheShippedFileCarriesEveryAttributeAndTheThreeScans) {
  WriteProgramFile("HwScanConfig.xml", Shipped("HwScanConfig.xml"));
  auto factory = Load();
  using Flag = int (CHwScanSettings::*)() const;
  using SetFlag = void (CHwScanSettings::*)(int);
  // Getter and setter pairs as member pointers, so that one loop can try each of them on each scan
  // kind. A new flag of the settings needs its row here to be covered.
  const std::pair<Flag, SetFlag> accessors[] = {
      {&CHwScanSettings::Priority, &CHwScanSettings::SetPriority},
      {&CHwScanSettings::Action, &CHwScanSettings::SetAction},
      {&CHwScanSettings::VirusEnabled, &CHwScanSettings::SetVirusEnabled},
      {&CHwScanSettings::SpywareEnabled, &CHwScanSettings::SetSpywareEnabled},
      {&CHwScanSettings::AdwareEnabled, &CHwScanSettings::SetAdwareEnabled},
      {&CHwScanSettings::DailerEnabled, &CHwScanSettings::SetDailerEnabled},
      {&CHwScanSettings::LowRiskProgramsEnabled, &CHwScanSettings::SetLowRiskProgramsEnabled},
      {&CHwScanSettings::SmartDisinfectionEnabled, &CHwScanSettings::SetSmartDisinfectionEnabled},
      {&CHwScanSettings::HeuristicEnabled, &CHwScanSettings::SetHeuristicEnabled},
      {&CHwScanSettings::ArchivesEnabled, &CHwScanSettings::SetArchivesEnabled},
      {&CHwScanSettings::SystemMemoryEnabled, &CHwScanSettings::SetSystemMemoryEnabled},
      {&CHwScanSettings::RegistryEnabled, &CHwScanSettings::SetRegistryEnabled},
      {&CHwScanSettings::BootSectorsEnabled, &CHwScanSettings::SetBootSectorsEnabled},
      {&CHwScanSettings::CookiesEnabled, &CHwScanSettings::SetCookiesEnabled},
      {&CHwScanSettings::RootKitsEnabled, &CHwScanSettings::SetRootKitsEnabled},
  };
  for (int kind = 0; kind < 3; ++kind) {
    std::unique_ptr<CHwScanSettings> settings = factory->GetScanConfig(kind);
    ASSERT_NE(settings, nullptr) << kind;
    // Each value is read and written back unchanged. An attribute missing from the file would
    // raise, and Raised gives S_OK when nothing did. Since the values stay the same, the checks on
    // the quick scan further down still see what was shipped.
    for (const auto& accessor : accessors) {
      const auto get = accessor.first;
      const auto set = accessor.second;
      EXPECT_EQ(Raised([&] { ((*settings).*set)(((*settings).*get)()); }), S_OK) << kind;
    }
    std::unique_ptr<CHwExclusions> exclusions = settings->GetScanExclusions();
    ASSERT_NE(exclusions, nullptr);
    EXPECT_EQ(Raised([&] {
                exclusions->SetFoldersExcluded(exclusions->IsFoldersExcluded());
                exclusions->SetFilesExcluded(exclusions->IsFilesExcluded());
                exclusions->SetExtensionsExcluded(exclusions->IsExtensionsExcluded());
              }),
              S_OK);
  }
  // Asking for a kind the file does not hold gives null. It also shows that every ScanSetting in
  // the file carries its scanType, since the search raises on one without it before it can reach
  // the end.
  EXPECT_EQ(factory->GetScanConfig(3), nullptr);
  std::unique_ptr<CHwScanSettings> quick = factory->GetScanConfig(1);
  EXPECT_EQ(quick->ArchivesEnabled(), 0);  // the quick scan's own values
  EXPECT_THAT(Paths(*quick), ElementsAre("C:\\Windows"));

  std::unique_ptr<CHwScanSchedule> schedule = factory->GetScanSchedule();
  ASSERT_NE(schedule, nullptr);
  // The same write-back for the schedule. StartTime is one name for both reading and setting,
  // where the other accessors have a separate setter.
  EXPECT_EQ(Raised([&] {
              schedule->SetScheduleScanId(schedule->ScheduleScanId());
              schedule->SetScheduleScanName(schedule->ScheduleScanName());
              schedule->SetScanType(schedule->ScanType());
              schedule->StartTime(schedule->StartTime());
              schedule->SetSunEnabled(schedule->SunEnabled());
              schedule->SetMonEnabled(schedule->MonEnabled());
              schedule->SetTueEnabled(schedule->TueEnabled());
              schedule->SetWedEnabled(schedule->WedEnabled());
              schedule->SetThuEnabled(schedule->ThuEnabled());
              schedule->SetFriEnabled(schedule->FriEnabled());
              schedule->SetSatEnabled(schedule->SatEnabled());
              schedule->SetEnabled(schedule->Enabled());
            }),
            S_OK);
  EXPECT_EQ(schedule->ScanType(), 1);
  // The time is plain text and comes back as stored, with its minutes not padded to two digits.
  EXPECT_EQ(schedule->StartTime(), "12:0");
}

TEST_F(HwScanSettingsTest, AScanKindMatchesItsDecimalTextFirstInDocumentOrder) {
  WriteProgramFile("HwScanConfig.xml",
                   "<Scan-Config><ScanSetting scanType=\"01\" priority=\"9\"/>"
                   "<ScanSetting scanType=\"1\" priority=\"1\"/><ScanSetting scanType=\"1\" priority=\"2\"/>"
                   "<ScanSetting priority=\"3\"/><ScanSetting scanType=\"2\" priority=\"4\"/>"
                   "<ScanSchedules><ScanSchedule scanType=\"1\"/></ScanSchedules></Scan-Config>");
  auto factory = Load();
  ASSERT_NE(factory->GetScanConfig(1), nullptr);
  // The kind is compared as text: 1 becomes "1", which differs from "01", so the setting with
  // priority 9 is passed over. Of the two that match, the first wins, giving 1 and not 2.
  EXPECT_EQ(factory->GetScanConfig(1)->Priority(), 1);
  // A ScanSetting without its kind is met before kind 2 matches.
  EXPECT_EQ(Raised([&] { factory->GetScanConfig(2); }), E_POINTER);
  // The schedule spells its kind scantype; the other spelling is not read.
  EXPECT_EQ(Raised([&] { factory->GetScanSchedule()->ScanType(); }), E_POINTER);
}

TEST_F(HwScanSettingsTest, EditsReachTheFileOnlyBySaveAndAFreshFactoryReadsThemAll) {
  // The replacement below swaps the 12 characters of the tag's opening, "<ScanSetting", for a
  // comment and the same opening with an extra attribute. The scanType that follows stays in
  // place, so the quick scan is still found.
  std::string config = Shipped("HwScanConfig.xml");
  // A comment and an attribute of another version ride along.
  config.replace(config.find("<ScanSetting scanType=\"1\""), 12, "<!-- mine --><ScanSetting future=\"x\"");
  WriteProgramFile("HwScanConfig.xml", config);
  auto factory = Load();
  std::unique_ptr<CHwScanSettings> quick = factory->GetScanConfig(1);
  quick->SetVirusEnabled(0);
  // Any nonzero value means on: the 7 reads back as 1 after the save. The shipped quick scan has
  // this flag off, so the change can be seen.
  quick->SetArchivesEnabled(7);
  quick->SetPriority(3);
  // The two new paths differ only in letter case. Both are kept, because adding does not look for
  // duplicates.
  quick->CreateNewPath()->SetScanPath("C:\\Temp");
  std::unique_ptr<CHwScanPath> lower = quick->CreateNewPath();
  lower->SetScanPath("c:\\temp");
  lower->SetScanEnabled(0);
  // The name matches without regard to case and one removal takes the first match: C:\Temp goes,
  // c:\temp stays, and the list ends as C:\Windows, c:\temp.
  quick->RemovePathByName("C:\\TEMP");
  std::unique_ptr<CHwExclusions> exclusions = quick->GetScanExclusions();
  exclusions->SetFoldersExcluded(1);
  exclusions->AddExludeFolder("C:\\Private");
  exclusions->AddExludeExtension("tmp");
  // The schedule view is a temporary, but its edit stays in the factory's document and is saved
  // with the rest.
  factory->GetScanSchedule()->StartTime("8:30");
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), config);  // nothing yet

  factory->Save();
  // A second factory reads the file anew, so the checks below see what was written and not the
  // first factory's memory.
  auto fresh = Load();
  std::unique_ptr<CHwScanSettings> again = fresh->GetScanConfig(1);
  EXPECT_EQ(again->VirusEnabled(), 0);
  EXPECT_EQ(again->ArchivesEnabled(), 1);
  EXPECT_EQ(again->Priority(), 3);
  EXPECT_THAT(Paths(*again), ElementsAre("C:\\Windows", "c:\\temp"));
  EXPECT_EQ(again->GetScanPaths()[1]->ScanEnabled(), 0);
  EXPECT_EQ(again->GetScanExclusions()->IsFoldersExcluded(), 1);
  EXPECT_THAT(again->GetScanExclusions()->ExcludedFolders(), ElementsAre("C:\\Private"));
  EXPECT_THAT(again->GetScanExclusions()->ExcludedExtensions(), ElementsAre("tmp"));
  EXPECT_EQ(fresh->GetScanSchedule()->StartTime(), "8:30");
  EXPECT_EQ(fresh->GetScanConfig(0)->VirusEnabled(), 1);  // the other kinds untouched
  const std::string saved = ReadProgramFile("HwScanConfig.xml");
  EXPECT_THAT(saved, HasSubstr("<!-- mine -->"));
  EXPECT_THAT(saved, HasSubstr("future=\"x\""));
  // A path's flag is stored as the word true or false, though the accessors deal in 0 and 1. A
  // path that is switched off stays in the list.
  EXPECT_THAT(saved, HasSubstr("<path enabled=\"false\">c:\\temp</path>"));
}

TEST_F(HwScanSettingsTest, PathOperationsWorkOnThisSettingsPathsToScanOnly) {
  WriteProgramFile("HwScanConfig.xml",
                   "<Scan-Config>"
                   "<ScanSetting scanType=\"0\"><PATHSTOSCAN><path enabled=\"true\">C:\\A</path><!--note-->"
                   "<path enabled=\"true\">C:\\B</path><path enabled=\"true\">c:\\a</path></PATHSTOSCAN></ScanSetting>"
                   "<ScanSetting scanType=\"1\"><pathsToScan><path enabled=\"true\">c:\\A</path></pathsToScan>"
                   "</ScanSetting>"
                   "<ScanSetting scanType=\"2\"/></Scan-Config>");
  auto factory = Load();
  // Three views of one document: an edit through one of them must not show in the lists of the
  // others. The third scan has neither paths nor exclusions.
  std::unique_ptr<CHwScanSettings> custom = factory->GetScanConfig(0);
  std::unique_ptr<CHwScanSettings> quick = factory->GetScanConfig(1);
  std::unique_ptr<CHwScanSettings> deep = factory->GetScanConfig(2);

  // Every child node is a path view; a comment has no attributes.
  std::vector<std::unique_ptr<CHwScanPath>> paths = custom->GetScanPaths();
  // Three paths and the comment between them make four views, with the comment at index 1.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(Raised([&] { paths[1]->ScanEnabled(); }), E_POINTER);

  // A view of the quick scan's path removes the same text from the custom scan, first only.
  quick->GetScanPaths()[0]->SetScanEnabled(0);
  // Only the path's text decides, without regard to case: the quick scan's c:\A, just switched
  // off, matches C:\A, which is on. The list changed is that of the object called, so the quick
  // scan keeps its own path.
  custom->RemovePath(quick->GetScanPaths()[0].get());
  EXPECT_THAT(Paths(*custom), ElementsAre("note", "C:\\B", "c:\\a"));
  EXPECT_EQ(quick->GetScanPaths().size(), 1u);
  // The removed node's view still reads, and its edits reach no file.
  EXPECT_EQ(paths[0]->ScanPath(), "C:\\A");
  paths[0]->SetScanPath("C:\\Gone");

  // The new node is added at the end of the list at once, with empty text and its enabled
  // attribute already there. It needs that attribute from the start, since no setter would add it.
  std::unique_ptr<CHwScanPath> created = custom->CreateNewPath();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->ScanPath(), "");
  EXPECT_EQ(created->ScanEnabled(), 1);
  EXPECT_EQ(custom->GetScanPaths().size(), 4u);
  EXPECT_EQ(custom->GetScanPaths().back()->ScanEnabled(), 1);

  EXPECT_EQ(custom->FindPathByName("C:\\b")->ScanPath(), "C:\\B");
  EXPECT_EQ(custom->FindPathByName("C:\\b "), nullptr);  // compared as it stands
  // Removing a path that is not there is no error and changes nothing.
  custom->RemovePathByName("C:\\Nowhere");
  EXPECT_EQ(custom->GetScanPaths().size(), 4u);

  // Without pathsToScan nothing is found, made or removed.
  EXPECT_TRUE(deep->GetScanPaths().empty());
  // CreateNewPath can return null, so a caller must test the result before setting its text. A
  // scan without its exclusions element gives null for those in the same way.
  EXPECT_EQ(deep->CreateNewPath(), nullptr);
  EXPECT_EQ(deep->FindPathByName("C:\\A"), nullptr);
  deep->RemovePathByName("C:\\A");
  EXPECT_EQ(deep->GetScanExclusions(), nullptr);

  // The save comes after the edit to the removed path, so that edit would be in the file if the
  // node still belonged to the document.
  factory->Save();
  EXPECT_THAT(ReadProgramFile("HwScanConfig.xml"), Not(HasSubstr("Gone")));
}

}  // namespace
