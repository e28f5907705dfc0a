// Saving settings for a caller: what the authority is asked, what reaches the file, and
// that every refusal and failure leaves the file as it was, with its mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "services/ap/SettingsRules.h"
#include "services/ap/SettingsStore.h"
#include "services/frame/Authority.h"
#include "xml/tests/HwXmlFixture.h"

namespace apsvc {
namespace {

// Each test starts from the installed default files and goes through Save, which plays the
// authority: it answers from a fixed set of grants and records the questions in asked_.
class SettingsStoreTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
  }
  // Saves as a caller whom the authority grants exactly the given actions; the actions
  // asked are kept.
  SettingsSaveResult Save(std::string_view name, std::string_view content, std::set<std::string> grants = {}) {
    // Cleared per save, so asked_ describes only the latest one; check it before the next Save.
    asked_.clear();
    return store_.Save(name, content, [&](const char* action) {
      asked_.push_back(action);
      return grants.count(action) != 0;
    });
  }
  // Swaps the first occurrence of from and returns the text; the file itself is not touched. The
  // pattern has to be there: otherwise replace throws std::out_of_range on npos, so an unchanged
  // text never passes for a change.
  std::string Changed(std::string_view name, std::string_view from, std::string_view to) const {
    std::string text = ReadProgramFile(name);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, from.size(), to);
  }
  mode_t ModeOf(std::string_view name) const {
    struct stat st {};
    ::stat(HostPath(std::string(kProgramFolder) + "\\" + std::string(name)).c_str(), &st);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type: 0100640 becomes
    // 0640.
    return st.st_mode & 07777;
  }

  SettingsStore store_{kProgramFolder};
  std::vector<std::string> asked_;
};

TEST_F(SettingsStoreTest, AChangeThatWeakensNeedsTheFilesAuthorityAndIsRefusedWithoutIt) {
  const std::string before = ReadProgramFile("HwApConfig.xml");
  // The trailing Exclude picks out one Enabled attribute by its neighbour, since only the first
  // match in the text is replaced.
  const std::string off = Changed("HwApConfig.xml", "Enabled=\"true\" Exclude", "Enabled=\"false\" Exclude");

  // The grant is the wrong one for this file: the settings action must not stand in for the
  // protection action.
  SettingsSaveResult result = Save("HwApConfig.xml", off, {svcframe::kActionChangeSettings});
  EXPECT_EQ(result.outcome, SettingsSave::kRefused);
  EXPECT_THAT(result.detail, ::testing::HasSubstr("ApConfig@Enabled"));
  EXPECT_THAT(asked_, ::testing::ElementsAre(svcframe::kActionChangeProtection));
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);

  result = Save("HwApConfig.xml", off, {svcframe::kActionChangeProtection});
  EXPECT_EQ(result.outcome, SettingsSave::kSaved);
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), off);

  // Weakening the scan settings is the machine-wide settings' authority.
  const std::string noRootkits = Changed("HwScanConfig.xml", "rootkits=\"true\"", "rootkits=\"false\"");
  EXPECT_EQ(Save("HwScanConfig.xml", noRootkits, {svcframe::kActionChangeProtection}).outcome, SettingsSave::kRefused);
  EXPECT_EQ(Save("HwScanConfig.xml", noRootkits, {svcframe::kActionChangeSettings}).outcome, SettingsSave::kSaved);
}

TEST_F(SettingsStoreTest, AChangeThatDoesNotWeakenIsSavedWithoutAskingAndKeepsTheMode) {
  ::chmod(HostPath("C:\\Program\\HwApConfig.xml").c_str(), 0640);
  const std::string prompt =
      Changed("HwApConfig.xml", "UnknownApplicationAction=\"0\"", "UnknownApplicationAction=\"6\"");
  // No grants are given, so any question put would be answered no; the save has to succeed without
  // one.
  EXPECT_EQ(Save("HwApConfig.xml", prompt).outcome, SettingsSave::kSaved);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), prompt);
  EXPECT_EQ(ModeOf("HwApConfig.xml"), 0640u);
}

TEST_F(SettingsStoreTest, ARecoveryOptionSwitchedOnNeedsEitherRecoveryOrSettingsAuthority) {
  // Matching from Associations" onwards limits the change to one option, the first whose text
  // fits.
  const std::string on = Changed("HwTools.xml", "Associations\" enabled=\"false\"", "Associations\" enabled=\"true\"");
  const std::string before = ReadProgramFile("HwTools.xml");
  EXPECT_EQ(Save("HwTools.xml", on).outcome, SettingsSave::kRefused);
  EXPECT_EQ(ReadProgramFile("HwTools.xml"), before);
  for (const char* action : {svcframe::kActionRunRecoveryTools, svcframe::kActionChangeSettings}) {
    SCOPED_TRACE(action);
    // Back to switched off: after the first pass the file already holds the new text, and the
    // second save would switch nothing on.
    WriteProgramFile("HwTools.xml", before);
    EXPECT_EQ(Save("HwTools.xml", on, {action}).outcome, SettingsSave::kSaved);
    EXPECT_EQ(ReadProgramFile("HwTools.xml"), on);
  }
}

TEST_F(SettingsStoreTest, AFileHoldingAPasswordAsksForEveryChangeSoNoAnswerTellsItsContent) {
  const std::string before = ReadProgramFile("HwUpdateConfig.xml");
  // Even the file as it is: success would confirm a guessed password.
  EXPECT_EQ(Save("HwUpdateConfig.xml", before).outcome, SettingsSave::kRefused);
  EXPECT_THAT(asked_, ::testing::ElementsAre(svcframe::kActionChangeSettings));
  const std::string faster = Changed("HwUpdateConfig.xml", "TimeInterval=\"4\"", "TimeInterval=\"2\"");
  // A real change gets the same kRefused as the identical text above, so the outcome does not tell
  // a caller which of the two it sent.
  EXPECT_EQ(Save("HwUpdateConfig.xml", faster).outcome, SettingsSave::kRefused);
  EXPECT_EQ(ReadProgramFile("HwUpdateConfig.xml"), before);
  EXPECT_EQ(Save("HwUpdateConfig.xml", faster, {svcframe::kActionChangeSettings}).outcome, SettingsSave::kSaved);
  EXPECT_EQ(ReadProgramFile("HwUpdateConfig.xml"), faster);
}

TEST_F(SettingsStoreTest, WhatCannotBeSavedLeavesEveryFileAsItWas) {
  const std::string before = ReadProgramFile("HwApConfig.xml");
  struct Case {
    const char* what;
    std::string name;
    std::string content;
    SettingsSave outcome;
  };
  // The path case leads to the existing HwApConfig.xml, yet is expected to count as unknown. The
  // oversized text is well-formed, its 10 + 11 characters of tags putting it 21 bytes above
  // kMaxSettingsBytes, so its length is what must get it refused.
  const std::vector<Case> cases = {
      {"another file", "HwApStatistics.xml", before, SettingsSave::kUnknownFile},
      {"a path", "..\\Program\\HwApConfig.xml", before, SettingsSave::kUnknownFile},
      {"malformed", "HwApConfig.xml", "<ApConfig Enabled=\"false\"", SettingsSave::kMalformed},
      {"another kind", "HwApConfig.xml", ReadProgramFile("HwTools.xml"), SettingsSave::kMalformed},
      {"empty", "HwApConfig.xml", "", SettingsSave::kMalformed},
      {"oversized", "HwApConfig.xml", "<ApConfig>" + std::string(kMaxSettingsBytes, ' ') + "</ApConfig>",
       SettingsSave::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Granted everything: these fail before any authority counts.
    const SettingsSaveResult result =
        Save(c.name, c.content, {svcframe::kActionChangeProtection, svcframe::kActionChangeSettings});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  }
}

TEST_F(SettingsStoreTest, AFileThatIsNotThereOrDoesNotLoadIsNotJudgedForAMember) {
  const std::string shipped = ReadProgramFile("HwLogRotation.xml");
  WriteProgramFile("HwLogRotation.xml", "<Rotation");
  // With the stored text cut off there is no old setting to compare with, so even the shipped
  // content needs the authority.
  EXPECT_EQ(Save("HwLogRotation.xml", shipped).outcome, SettingsSave::kRefused);
  EXPECT_EQ(ReadProgramFile("HwLogRotation.xml"), "<Rotation");
  EXPECT_EQ(Save("HwLogRotation.xml", shipped, {svcframe::kActionChangeSettings}).outcome, SettingsSave::kSaved);
  EXPECT_EQ(ReadProgramFile("HwLogRotation.xml"), shipped);

  // Only a file that is there is replaced: a new one would not have its kind's mode.
  ::unlink(HostPath("C:\\Program\\HwMisc.xml").c_str());
  // The grant is given, so the missing file is what stands in the way, and result.error must carry
  // a nonzero code for it.
  const SettingsSaveResult result = Save("HwMisc.xml", Shipped("HwMisc.xml"), {svcframe::kActionChangeSettings});
  EXPECT_EQ(result.outcome, SettingsSave::kFailed);
  EXPECT_NE(result.error, 0u);
  EXPECT_FALSE(ProgramFileExists("HwMisc.xml"));
}

TEST_F(SettingsStoreTest, ALinkInPlaceOfTheFileIsNotWrittenThrough) {
  WriteHostFile("C:\\Elsewhere\\target.xml", "mine");
  const std::string link = HostPath("C:\\Program\\HwLogRotation.xml");
  // Read before the unlink, while the name still leads to the real file.
  const std::string content = ReadProgramFile("HwLogRotation.xml");
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(HostPath("C:\\Elsewhere\\target.xml").c_str(), link.c_str()), 0);
  // The outcome is left unchecked: whether the save fails or replaces the link itself, the
  // target's content is what must not change.
  Save("HwLogRotation.xml", content, {svcframe::kActionChangeSettings});
  EXPECT_EQ(ReadHostFile("C:\\Elsewhere\\target.xml"), "mine");
}

}  // namespace
}  // namespace apsvc
