// The scan windows' texts, the duration line, and the drives a full scan lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/scan/ScanDrives.h"
#include "console/scan/ScanDuration.h"
#include "console/scan/ScanTexts.h"
#include "platform/testkit/MachineFixture.h"

namespace hwconsole {
namespace {

using ::testing::ElementsAre;

// Runs the text, duration and drive functions on fixed inputs and compares their answers with
// literal strings, so a change to one character of a shown text fails here. The text and duration
// tests need no setup; the drive tests work on the drives and folders that MachineFixture
// supplies.
TEST(ScanTextsTest, CodesGiveTheirTextsAndUnknownCodesTheirFallbacks) {
  // One number has a separate reading in each function: 4 is Moderate as a risk and Report Only as
  // advice, yet has no choosing text and counts as Cancelled when taken. Rows 9 and -1 pin the
  // fallback, which is empty except for ActionTakenText.
  const struct {
    int code;
    const char* risk;
    const char* advice;
    const char* choosingAdvice;
    const char* choice;
    const char* taken;
  } cases[] = {
      {1, "Severe", "Delete", "Delete", "Remove", "Deleted"},
      {2, "High", "Ignore", "Ignore", "Allow", "Ignored"},
      {3, "Elevated", "Quarantine", "Quarantine", "Disinfect/Quarantine", "Quarantined"},
      {4, "Moderate", "Report Only", "", "", "Cancelled"},
      {5, "Low", "Ignore Always", "Ignore Always", "Allow Always", "Ignored Always"},
      {6, "", "Disinfect", "Disinfect", "", "Disinfected"},
      {9, "", "", "", "", "Cancelled"},
      {-1, "", "", "", "", "Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(RiskLevelText(c.code), QLatin1String(c.risk));
    EXPECT_EQ(AdviseTypeText(c.code), QLatin1String(c.advice));
    EXPECT_EQ(ChoosingAdviseText(c.code), QLatin1String(c.choosingAdvice));
    EXPECT_EQ(ChoiceText(c.code), QLatin1String(c.choice));
    EXPECT_EQ(ActionTakenText(c.code), QLatin1String(c.taken));
    // Codes 4, 6, 9 and -1 share the empty choice, so it cannot lead back to one code and is
    // skipped. The upper-casing checks that the lookup ignores case.
    if (*c.choice != '\0') {
      EXPECT_EQ(ChoiceCode(QString::fromLatin1(c.choice).toUpper()), c.code);
    }
  }
  // A text that is no choice gives 0, a code that no row above uses.
  EXPECT_EQ(ChoiceCode(QStringLiteral("Select Action")), 0);
  EXPECT_EQ(ObjectTypeText(4), QStringLiteral("File"));
  EXPECT_EQ(ObjectTypeText(7), QStringLiteral("FileName"));
  EXPECT_EQ(ObjectTypeText(12), QString());
  EXPECT_EQ(ScannerStageText(2, false), QStringLiteral("Currently Scanning Registry :"));
  EXPECT_EQ(ScannerStageText(7, true), QStringLiteral("Scanning RootKits:"));
  EXPECT_EQ(ScannerStageText(5, false), QString());
}

// Rounding comes first: 7199.6 s becomes 7200 and shows 2:0, while 7199.4 s becomes 7199, or
// 1:59:59, and loses its last 59 seconds. -59.6 s becomes -60, and the sign stays on the minutes.
TEST(ScanDurationTest, MinutesAreCutAfterRoundingToTheSecond) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {7199.6, "Scan Duration: 2 hr(s):0 min(s)"},  // 1:59:59.6
      {7199.4, "Scan Duration: 1 hr(s):59 min(s)"}, {59, "Scan Duration: 0 hr(s):0 min(s)"},
      {59.5, "Scan Duration: 0 hr(s):1 min(s)"},    {3 * 3600 + 61, "Scan Duration: 3 hr(s):1 min(s)"},
      {-59.6, "Scan Duration: 0 hr(s):-1 min(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanDurationText(c.seconds), QLatin1String(c.text)) << c.seconds;

  // The engine's stamps, with a fraction, across a day, and missing or malformed ones.
  EXPECT_EQ(ScanDurationText(std::string("2024-01-01T10:00:00"), std::string("2024-01-01T11:59:59.6")),
            QStringLiteral("Scan Duration: 2 hr(s):0 min(s)"));
  // 2024 is a leap year: 30 minutes to midnight, all of 29 February and 45 minutes more make
  // 25:15.
  EXPECT_EQ(ScanDurationText(std::string("2024-02-28T23:30:00"), std::string("2024-03-01T00:45:00")),
            QStringLiteral("Scan Duration: 25 hr(s):15 min(s)"));
  // One unusable stamp makes the whole duration zero, even beside a valid end.
  for (const char* bad : {"", "2024-01-01 10:00:00", "2024-13-01T10:00:00", "2024-01-01T10:00:00junk"}) {
    EXPECT_FALSE(ParseEngineUtcTime(bad).has_value()) << bad;
    EXPECT_EQ(ScanDurationText(std::string(bad), std::string("2024-01-01T11:00:00")),
              QStringLiteral("Scan Duration: 0 hr(s):0 min(s)"));
  }
  EXPECT_EQ(ScanDurationText(std::nullopt, std::string("2024-01-01T11:00:00")),
            QStringLiteral("Scan Duration: 0 hr(s):0 min(s)"));
}

// Whole hours drop out: 7500 s is 2 h 5 min and shows 05.
TEST(ScanDurationTest, ElapsedShowsTheMinutesPartOnly) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00 Minutes elapsed"},    {59, "00 Minutes elapsed"},   {60, "01 Minutes elapsed"},
      {3599, "59 Minutes elapsed"}, {3600, "00 Minutes elapsed"}, {2 * 3600 + 5 * 60, "05 Minutes elapsed"},
      {-120, "00 Minutes elapsed"},  // the clock set back
  };
  for (const auto& c : cases) EXPECT_EQ(ElapsedMinutesText(c.seconds), QLatin1String(c.text)) << c.seconds;
}

class ScanDrivesTest : public MachineFixture {};

// ElementsAre fixes the order too; C: is expected although only the other three drives are added
// here.
TEST_F(ScanDrivesTest, AFullScanListsFixedAndRemovableDrivesAndNoNetworkOrRamDisk) {
  AddDrive('E', "type=removable");
  AddDrive('N', "type=remote");
  AddDrive('R', "type=ramdisk");
  const ScanDriveList list = ListScanDrives();
  ASSERT_FALSE(list.error.has_value());
  std::vector<std::string> names;
  for (const ScanDrive& drive : list.drives) names.push_back(drive.name);
  EXPECT_THAT(names, ElementsAre("C:", "E:"));
}

// DrivePathOfFolder must undo HostPath, keeping the root's trailing backslash. A folder under
// root_ can still belong to no drive, which gives nullopt.
TEST_F(ScanDrivesTest, AChosenFolderBecomesItsDrivePathAndOneOutsideEveryDriveNone) {
  MakeHostFolder("C:\\Users\\me");
  EXPECT_EQ(DrivePathOfFolder(HostPath("C:\\Users\\me")), std::optional<std::string>("C:\\Users\\me"));
  EXPECT_EQ(DrivePathOfFolder(HostPath("C:\\")), std::optional<std::string>("C:\\"));
  EXPECT_EQ(DrivePathOfFolder(root_ + "/outside"), std::nullopt);
}

}  // namespace
}  // namespace hwconsole
