// The exclusion groups, with their names in any letter case and several of one name.
#include "xml/HwExclusions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xml/HwScanSettings.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class HwExclusionsTest : public HwXmlFixture {
 protected:
  // The exclusions of the custom scan of a file holding the given groups.
  std::unique_ptr<CHwExclusions> Exclusions(std::string_view groups) {
    WriteProgramFile("HwScanConfig.xml", "<Scan-Config><ScanSetting scanType=\"0\"><exclusions>" + std::string(groups) +
                                             "</exclusions></ScanSetting></Scan-Config>");
    EXPECT_EQ(factory_.Initailize(), 1);
    std::unique_ptr<CHwExclusions> exclusions = factory_.GetScanConfig(0)->GetScanExclusions();
    EXPECT_NE(exclusions, nullptr);
    return exclusions;
  }
  std::string Saved() {
    factory_.Save();
    return ReadProgramFile("HwScanConfig.xml");
  }

  CHwScanSettingsFactory factory_;
};

TEST_F(HwExclusionsTest, TwoFolderGroupsOneSpeltWithACapital) {
  auto exclusions =
      Exclusions("<folders enabled=\"TRUE\"><folder>C:\\A</folder></folders>"
                 "<Folders enabled=\"false\"><folder>C:\\B</folder>bare text<folder>c:\\a</folder></Folders>");
  EXPECT_EQ(exclusions->IsFoldersExcluded(), 1);  // the first group answers
  EXPECT_THAT(exclusions->ExcludedFolders(), ElementsAre("C:\\A", "C:\\B", "bare text", "c:\\a"));

  exclusions->SetFoldersExcluded(0);
  exclusions->AddExludeFolder("D:\\New");   // the first group only
  exclusions->RemoveExludeFolder("C:\\a");  // the first match of each group
  EXPECT_EQ(exclusions->IsFoldersExcluded(), 0);
  EXPECT_THAT(exclusions->ExcludedFolders(), ElementsAre("D:\\New", "C:\\B", "bare text"));
  const std::string saved = Saved();
  EXPECT_THAT(saved, HasSubstr("<folders enabled=\"false\">"));
  EXPECT_THAT(saved, HasSubstr("<Folders enabled=\"false\">"));

  // A group spelt Folders alone is still the folders group; new items are `folder`.
  exclusions = Exclusions("<Folders enabled=\"yes\"/>");
  EXPECT_EQ(exclusions->IsFoldersExcluded(), 0);
  exclusions->SetFoldersExcluded(5);
  exclusions->AddExludeFolder("C:\\X");
  EXPECT_THAT(Saved(), HasSubstr("<Folders enabled=\"true\"><folder>C:\\X</folder></Folders>"));
}

TEST_F(HwExclusionsTest, ItemsAreKeptAsGivenAndRemovedOneAtATimeWithoutRegardToCase) {
  auto exclusions = Exclusions("<files enabled=\"true\"/><extensions enabled=\"true\"><extension>exe</extension>"
                               "</extensions>");
  exclusions->AddExludeFile("C:\\same.txt");
  exclusions->AddExludeFile("C:\\same.txt");
  exclusions->RemoveExludeFile("c:\\SAME.TXT");
  EXPECT_THAT(exclusions->ExcludedFiles(), ElementsAre("C:\\same.txt"));
  exclusions->RemoveExludeExtension("EXE");
  exclusions->RemoveExludeExtension("com");  // not there: nothing happens
  EXPECT_THAT(exclusions->ExcludedExtensions(), IsEmpty());
  exclusions->AddExludeExtension(" .Tmp ");
  EXPECT_THAT(exclusions->ExcludedExtensions(), ElementsAre(" .Tmp "));
  EXPECT_THAT(Saved(), HasSubstr("<extension> .Tmp </extension>"));
}

TEST_F(HwExclusionsTest, AMissingGroupIsOffEmptyAndUnchangedButAMissingSwitchRaises) {
  auto exclusions = Exclusions("<files><file>C:\\x</file></files>");
  EXPECT_EQ(exclusions->IsFoldersExcluded(), 0);
  exclusions->SetFoldersExcluded(1);
  exclusions->AddExludeFolder("C:\\A");
  exclusions->RemoveExludeFolder("C:\\A");
  EXPECT_THAT(exclusions->ExcludedFolders(), IsEmpty());
  EXPECT_EQ(Raised([&] { exclusions->IsFilesExcluded(); }), E_POINTER);
  EXPECT_EQ(Raised([&] { exclusions->SetFilesExcluded(1); }), E_POINTER);
  EXPECT_THAT(exclusions->ExcludedFiles(), ElementsAre("C:\\x"));
  EXPECT_THAT(Saved(), HasSubstr("<exclusions><files>"));  // nothing created
}

}  // namespace
