// The next-boot files the boot-time program reads beside the delete list: QDSP.dat made
// from the definitions' QDTS.dat, and the white list QDWL.dat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/DuviroDigineManager.h"
#include "engine/cleaner/BootWhiteList.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/tests/RebootSetupFixture.h"
#include "platform/files.h"

namespace {

constexpr const char* kSystem = "C:\\WINDOWS\\SYSTEM32";
constexpr const char* kSpecInput = "C:\\Engine\\QDTS.dat";
constexpr const char* kSpec = "C:\\Engine\\QDSP.dat";
constexpr const char* kWhiteList = "C:\\Engine\\QDWL.dat";

// The ignored-threat list is reached through static calls, so it outlives each fixture. TearDown
// empties it, or the id 4242 added by the last test could turn up in the white list of a test that
// runs after it.
class NextBootFilesTest : public RebootSetupFixture {
 protected:
  void TearDown() override {
    ScannerOptions::ClearIgnoredThreats();
    RebootSetupFixture::TearDown();
  }
};

// Lines before [dir] are copied as they stand, only trimmed and with blank lines dropped, so the
// first %SYSTEM% stays unexpanded. Below [dir] the same line becomes a device path. The spaces
// before C:\Tools go, and three lines are dropped: "bad", the one with a colon in place of the
// comma, and the one on Q:, which has no device. [Md5] ends the copy and is not written itself.
TEST_F(NextBootFilesTest, SpecFileCopiesUpToDirThenExpandsDevicePathsUntilMd5) {
  WriteHostFile(kSpecInput, "  [Header]\t\r\n"
                            "version=1\r\n"
                            "\r\n"
                            "F,%SYSTEM%\\drivers\r\n"
                            "[dir]\r\n"
                            "F,%SYSTEM%\\drivers\r\n"
                            "X,   C:\\Tools\r\n"
                            "bad\r\n"
                            "Y:C:\\Tools\r\n"
                            "Q,Q:\\nowhere\r\n"
                            "[Md5]\r\n"
                            "Z,C:\\After\r\n");
  std::string path;
  ASSERT_TRUE(setup_.PrepSpecFile(path));
  EXPECT_EQ(path, kSpec);
  EXPECT_EQ(ReadHostFile(kSpec), "[Header]\r\n"
                                 "version=1\r\n"
                                 "F,%SYSTEM%\\drivers\r\n"
                                 "[dir]\r\n"
                                 "F,\\Device\\HarddiskVolume1\\WINDOWS\\SYSTEM32\\DRIVERS\r\n"
                                 "X,\\Device\\HarddiskVolume1\\Tools\r\n");
}

TEST_F(NextBootFilesTest, SpecFileWithoutItsSourceIsNotMade) {
  // Filled beforehand to show that a failed call empties the path and doesn't leave the caller
  // with an old one.
  std::string path = "stale";
  EXPECT_FALSE(setup_.PrepSpecFile(path));
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(HostFileExists(kSpec));
}

TEST_F(NextBootFilesTest, RegisteringTheBootProgramMakesTheSpecFile) {
  WriteHostFile(std::string(kSystem) + "\\QDBD.exe", "MZ");
  // The section name is in capitals here and in small letters above; both are recognised, and the
  // spelling is copied as found.
  WriteHostFile(kSpecInput, "[DIR]\r\nX,C:\\Tools\r\n");
  ASSERT_TRUE(setup_.SetupRebootFileSysCleanerNT());
  EXPECT_EQ(ReadHostFile(kSpec), "[DIR]\r\nX,\\Device\\HarddiskVolume1\\Tools\r\n");
}

// The first number picks the section: 2 full path, 3 path pattern, 5 file name pattern, 6 folder.
// Sections come out in a fixed order, while entries within one keep their input order. Entities
// whose second number is 2, 3 or 5 are left out, as is the one with empty text. The drive wildcard
// "?:" becomes "\*\*", a folder gains a closing backslash, and text is put in capitals.
TEST_F(NextBootFilesTest, WhiteListHoldsKnownGoodEntitiesBySectionThenIgnoredIds) {
  const std::vector<UserKnownMatch> entities{
      {6, 1, 0, "C:\\KEEP"},
      {2, 1, 0, "C:\\DATA\\GOOD.EXE"},
      {3, 4, 0, "?:\\TOOLS\\*.EXE"},
      {3, 1, 0, "C:\\APPS\\*.DLL"},
      {4, 2, 0, "BAD.EXE"},
      {4, 3, 0, "WORSE.EXE"},
      {4, 5, 0, "WORST.EXE"},
      {5, 1, 0, "good*.exe"},
      {2, 1, 0, ""},
  };
  // Id 0 is skipped, and -1 is written as the unsigned 4294967295.
  ASSERT_TRUE(GetNextBootWhiteListFile().Write(entities, {0, 42, -1}));
  EXPECT_EQ(ReadHostFile(kWhiteList),
            "[FullPath]\r\n\\DEVICE\\HARDDISKVOLUME1\\DATA\\GOOD.EXE\r\n"
            "[FullPathPattern]\r\n\\*\\*\\TOOLS\\*.EXE\r\n\\DEVICE\\HARDDISKVOLUME1\\APPS\\*.DLL\r\n"
            "[FileNamePattern]\r\nGOOD*.EXE\r\n"
            "[Folder]\r\n\\DEVICE\\HARDDISKVOLUME1\\KEEP\\\r\n"
            "[IgnoredThreatId]\r\n42\r\n4294967295\r\n");
}

// A section whose only entry is refused (a folder with no device form) is left out whole.
TEST_F(NextBootFilesTest, WhiteListLeavesOutASectionWithoutEntries) {
  ASSERT_TRUE(GetNextBootWhiteListFile().Write({{6, 1, 0, "Q:\\NOWHERE"}, {4, 1, 0, "good.exe"}}, {}));
  EXPECT_EQ(ReadHostFile(kWhiteList), "[FileName]\r\nGOOD.EXE\r\n");
}

// A white list that cannot be written is reported, and what it held stays.
TEST_F(NextBootFilesTest, WhiteListThatCannotBeWrittenIsReported) {
  WriteHostFile(kWhiteList, "[IgnoredThreatId]\r\n7\r\n");
  ASSERT_TRUE(platform::SetFileAttributes(kWhiteList, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(GetNextBootWhiteListFile().Write({{4, 1, 0, "good.exe"}}, {42}));
  EXPECT_EQ(ReadHostFile(kWhiteList), "[IgnoredThreatId]\r\n7\r\n");
  // Put back to normal because a read-only file can be neither deleted nor rewritten.
  ASSERT_TRUE(platform::SetFileAttributes(kWhiteList, FILE_ATTRIBUTE_NORMAL));
}

TEST_F(NextBootFilesTest, WhiteListWithNothingToHoldIsRemoved) {
  WriteHostFile(kWhiteList, "[IgnoredThreatId]\r\n7\r\n");
  // The entity is left out for its second number, 2, and id 0 is skipped, so no section remains.
  // That still counts as success, and the old file goes so that its id 7 doesn't stay in force.
  ASSERT_TRUE(GetNextBootWhiteListFile().Write({{4, 2, 0, "BAD.EXE"}}, {0}));
  EXPECT_FALSE(HostFileExists(kWhiteList));
}

TEST_F(NextBootFilesTest, EngineContextRewritesTheWhiteListWhenAThreatIsIgnored) {
  ASSERT_TRUE(ScannerOptions::AddIgnoredThreat(4242));
  // The context is given no list: it finds the id through the static list filled just above.
  DuviroDigineManager context;
  EXPECT_TRUE(context.WriteBootWhiteList());
  EXPECT_EQ(ReadHostFile(kWhiteList), "[IgnoredThreatId]\r\n4242\r\n");
}

}  // namespace
