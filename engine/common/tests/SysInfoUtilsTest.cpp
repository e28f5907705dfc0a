/*
 * Checks the queries about Windows version, environment, folders and drives against a simulated
 * machine. A test describes that machine with profile text or drive entries, calls the query, and
 * then compares the result, the output argument and often the log. Injected faults make single
 * system calls fail, which tests the error paths and shows whether an answer was kept from before.
 * The log arrives through a callback that fills a static list, so a test has to clear the list
 * when it wants the lines of one step only.
 */
#include "engine/common/SysInfoUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/sysinfo.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

class SysInfoUtilsTest : public MachineFixture {
 protected:
  // The callback is installed last, so nothing logged while the machine is being set up is
  // collected. TearDown goes the other way round and resets the log before the base fixture ends.
  void SetUp() override {
    MachineFixture::SetUp();
    ResetEngineLog();
    gLines.clear();
    CommonTrace::GetInstance().SetLoggerCallback(&Collect, "test");
  }
  void TearDown() override {
    ResetEngineLog();
    MachineFixture::TearDown();
  }

  // Looks for the text anywhere in any line collected so far, so a hit does not tell which call
  // wrote it.
  static bool Logged(const std::string& text) {
    for (const std::string& line : gLines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static BOOL Collect(const WCHAR*, int, const WCHAR* text) {
    gLines.push_back(platform::Utf16ToUtf8(text));
    return TRUE;
  }
  static inline std::vector<std::string> gLines;
};

TEST_F(SysInfoUtilsTest, VersionsResolveToTheirExactTypeAndFamily) {
  // The family is coarser than the exact type. Windows 7 and 8 have the types 10 and 11 but share
  // "Vista", and 2003 and 10.0 both give "X". A version without an exact type, such as 5.3, still
  // has a family.
  const struct {
    const char* profile;
    int exact;  // -1: unresolved
    const char* family;
    int platform;
  } cases[] = {
      {"os = 98", 1, "98", 1},
      {"os = 2000", 5, "2000", 2},
      {"os = XP", 6, "XP", 2},
      {"os = 2003", 7, "X", 2},
      {"os = Vista", 9, "Vista", 2},
      {"os = 7", 10, "Vista", 2},
      {"version = 6.2.9200", 11, "Vista", 2},  // Windows 8 and 8.1 report 6.2 and 6.3
      {"version = 6.3.9600", 11, "Vista", 2},
      {"version = 10.0.19045", 11, "X", 2},
      {"os = 98\nversion = 4.0.950", 0, "95", 1},
      {"os = 98\nversion = 4.90.3000", 2, "ME", 1},
      {"version = 4.0.1381", 4, "NT", 2},
      {"version = 3.51.1057", 3, "3x", 2},
      {"platform = 0\nversion = 3.10", 8, "3x", 0},
      {"version = 5.3", -1, "X", 2},
      {"version = 3.50", -1, "3x", 2},
  };
  for (const auto& c : cases) {
    WriteProfile(std::string("[system]\n") + c.profile + "\n");
    // 99 is no valid type, so finding it again after a failed call proves that the output was left
    // alone.
    int type = 99;
    EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, nullptr), c.exact < 0 ? -1 : 0) << c.profile;
    EXPECT_EQ(type, c.exact < 0 ? 99 : c.exact) << c.profile;
    EXPECT_EQ(GetOSInfo(nullptr), c.family) << c.profile;
    int platform = 99;
    EXPECT_EQ(SysInfoUtils::GetPlatformType(&platform), 0) << c.profile;
    EXPECT_EQ(platform, c.platform) << c.profile;
  }
  // Written for the last case, version 3.50. Its profile names neither a build nor a service pack,
  // so 7601 and Service Pack 1 are the machine's defaults.
  EXPECT_TRUE(Logged("Unable to set platform info platform ID<2>, BuildNo<7601> MajorVersNo<3> MinorVersNo<50> "
                     "ServicePackInfo<Service Pack 1>"));
}

TEST_F(SysInfoUtilsTest, AResolvedTypeIsKeptAndAnUnresolvedOneIsAskedAgain) {
  WriteProfile("[system]\nversion = 5.3\n");
  int type = 0;
  std::string pack;
  EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, &pack), -1);
  // The service pack is filled in even though the type could not be resolved and the call failed.
  EXPECT_EQ(pack, "Service Pack 1");
  WriteProfile("[system]\nos = 7\n");
  EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, &pack), 0);
  EXPECT_EQ(type, 10);
  EXPECT_TRUE(Logged("repe<10>"));
  // Kept: the version is not read again while the machine stays.
  platform::InjectFault("GetVersionEx", {}, ERROR_ACCESS_DENIED);
  // Emptied so that the text found afterwards must come from the kept answer, as GetVersionEx now
  // fails.
  pack.clear();
  EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, &pack), 0);
  EXPECT_EQ(type, 10);
  EXPECT_EQ(pack, "Service Pack 1");
  // Another machine is asked again.
  WriteProfile("[system]\nos = XP\n");
  // The fault is still active, so this failure proves that the new machine was really asked and
  // the old 10 was not reused. The failure itself is not kept: once the faults are cleared the
  // same call succeeds.
  EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, &pack), -1);
  platform::ClearFaults();
  EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, &pack), 0);
  EXPECT_EQ(type, 6);
}

TEST_F(SysInfoUtilsTest, VersionFieldsAsText) {
  // Field names are matched without regard to case, and an unknown name gives "X". The size 276 is
  // that of the wide version structure: five 4-byte numbers and 128 characters of 2 bytes, 20 +
  // 256.
  const struct {
    const char* field;
    const char* answer;
  } cases[] = {
      {"DWMAJORVERSION", "6"},    {"dwMinorVersion", "1"},        {"dwBuildNumber", "7601"},
      {"dwPlatformId", "2"},      {"dwOSVersionInfoSize", "276"}, {"szCSDVersion", "Service Pack 1"},
      {"wServicePackMajor", "X"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetOSInfo(c.field), c.answer) << c.field;
  WriteProfile("[system]\nservicepack =\n");
  // An empty service pack gives the same "X" as an unknown field, so the two cannot be told apart
  // by the answer.
  EXPECT_EQ(GetOSInfo("szCSDVersion"), "X");

  InjectFault("GetVersionEx", "", ERROR_NOT_SUPPORTED);
  InjectFault("GetVersion", "", ERROR_NOT_SUPPORTED);
  // A failed version call gives an empty text and not "X", which keeps an error apart from an
  // unknown value.
  EXPECT_EQ(GetOSInfo(nullptr), "");
  EXPECT_TRUE(Logged("GetOSInfo: GetVersionEx Failed, errCode=50"));
  int type = 7;
  EXPECT_EQ(SysInfoUtils::GetExactPlatformType(&type, nullptr), -1);
  // On failure GetExactPlatformType leaves the output as it was, while GetPlatformType below
  // overwrites it with -1.
  EXPECT_EQ(type, 7);
  EXPECT_TRUE(Logged("GetVersionEx failed--errorCode<50>--The request is not supported."));
  EXPECT_EQ(SysInfoUtils::GetPlatformType(&type), -1);
  EXPECT_EQ(type, -1);
  EXPECT_TRUE(Logged("GetVersion returned an error errorCode<50>"));
}

TEST_F(SysInfoUtilsTest, EnvironmentStringsExpandUpperCased) {
  // The value of 5000 characters lies above the limit of 4097 named in the log line, so its
  // expansion has to fail.
  WriteProfile("[environment]\nLong = " + std::string(5000, 'v') + "\nlower = MiXed\n");
  // An undefined variable is no error: its name stays in place with the percent signs and is
  // upper-cased like the rest. Only the value that is too long fails, and then the old output is
  // cleared.
  const struct {
    const char* text;
    int result;
    const char* out;
  } cases[] = {
      {"%SystemDrive%", 0, "C:"},
      {"", 0, ""},
      {"%NotDefined%\\x", 0, "%NOTDEFINED%\\X"},
      {"%lower%\\file.txt", 0, "MIXED\\FILE.TXT"},
      {"%Long%", -1, ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_EQ(SysInfoUtils::ResolveAbrevEnvironmentString(c.text, out), c.result) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  EXPECT_TRUE(Logged("Env var<%Long%> value too big(>4097)!"));
  std::string out = "old";
  EXPECT_EQ(SysInfoUtils::ResolveAbrevEnvironmentString(nullptr, out), -1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Logged("Bad input. src is NULL"));
}

TEST_F(SysInfoUtilsTest, SpecialFoldersFallBackThroughTheShellLibraries) {
  std::string path = "old";
  // With false as the second argument the call fails and clears the path. With true it succeeds,
  // and the folder exists afterwards.
  EXPECT_EQ(SysInfoUtils::GetSystemSpecialFolderLoc(CSIDL_APPDATA, false, SHGFP_TYPE_DEFAULT, path), -1);
  EXPECT_EQ(path, "");
  EXPECT_EQ(SysInfoUtils::GetSystemSpecialFolderLoc(CSIDL_APPDATA, true, SHGFP_TYPE_DEFAULT, path), 0);
  EXPECT_EQ(path, "C:\\Users\\Owner\\AppData\\Roaming");
  EXPECT_TRUE(HostFileExists("C:\\Users\\Owner\\AppData\\Roaming"));

  // Windows 98: shell32 has no SHGetFolderPathW; then SHFolder.dll; then nothing.
  const struct {
    const char* missing;
    bool found;
  } cases[] = {{"", true},
               {"shell32.dll!SHGetSpecialFolderPathW", true},
               {"shell32.dll!SHGetSpecialFolderPathW, SHFolder.dll", false}};
  for (const auto& c : cases) {
    WriteProfile(std::string("[system]\nos = 98\nmissing_exports = ") + c.missing + "\n");
    // The lookup below passes false, so the folder has to exist before the call.
    MakeHostFolder("C:\\WINDOWS\\Application Data");
    // All three cases expect the same log line, so lines from the case before would hide a missing
    // one.
    gLines.clear();
    EXPECT_EQ(SysInfoUtils::GetSystemSpecialFolderLoc(CSIDL_APPDATA, false, SHGFP_TYPE_CURRENT, path), c.found ? 0 : -1)
        << c.missing;
    EXPECT_EQ(path, c.found ? "C:\\WINDOWS\\Application Data" : "") << c.missing;
    EXPECT_TRUE(
        Logged("Failed to get address of function<SHGetFolderPathW>. Will try function<SHGetSpecialFolderPathW>"));
  }
}

TEST_F(SysInfoUtilsTest, KnownFoldersOnlyFromVistaOn) {
  MakeHostFolder("C:\\Windows\\system32");
  std::string path = "kept";
  EXPECT_EQ(SysInfoUtils::GetKnownFolderLoc(FOLDERID_System, path), 0);
  EXPECT_EQ(path, "C:\\Windows\\system32");
  path = "kept";
  EXPECT_EQ(SysInfoUtils::GetKnownFolderLoc(FOLDERID_ProgramFilesX64, path), -1);
  // A failed lookup leaves the path as it was, unlike GetSystemSpecialFolderLoc, which empties it.
  EXPECT_EQ(path, "kept");
  WriteProfile("[system]\nos = XP\n");
  EXPECT_EQ(SysInfoUtils::GetKnownFolderLoc(FOLDERID_System, path), -1);
  EXPECT_EQ(path, "kept");
  EXPECT_TRUE(Logged("Failed to get address of function<SHGetKnownFolderPath>."));
}

TEST_F(SysInfoUtilsTest, FullScansWalkTheDrivesTheirTypeBusAndMediaAllow) {
  AddDrive('D', "type=cdrom");
  AddDrive('E', "type=removable bus=usb");           // a USB stick
  AddDrive('F', "type=fixed bus=usb");               // a USB hard disk
  AddDrive('G', "type=removable bus=usb media=no");  // an empty card reader
  AddDrive('H', "type=removable bus=sd");            // a card reader not on USB
  AddDrive('I', "type=fixed openable=no");           // judged by its type alone
  AddDrive('J', "type=removable bus=usb openable=no");
  AddDrive('K', "type=fixed bus=none");                     // no property query
  AddDrive('L', "type=removable bus=usb media=unchecked");  // no media check: media assumed
  AddDrive('N', "type=remote");
  std::list<std::string> drives{"stale"};
  EXPECT_EQ(SysInfoUtils::GetAllLogicalDrives(drives, false), 0);
  // C: comes from the fixture. D: and N: are left out by type, G: has no media, H: is removable
  // but not on USB, and J: is removable and cannot be opened. I: cannot be opened either but
  // stays, because it is fixed.
  EXPECT_EQ(drives, (std::list<std::string>{"C:", "E:", "F:", "I:", "K:", "L:"}));
  EXPECT_TRUE(
      Logged("SysInfoUtils::TestFixedDrive: no media in drive=<G:>; errorCode=<21>; will exclude from scanning"));
  EXPECT_TRUE(Logged("SysInfoUtils::TestFixedDrive: could not open drive=<I:>; errorCode=<5>"));
  EXPECT_TRUE(
      Logged("SysInfoUtils::TestFixedDrive: drive=<E:>; driveType=<2>; busType=<7>; excludeRemovable=<0>; scan=<1>"));
  EXPECT_TRUE(Logged(
      "SysInfoUtils::TestFixedDrive: drive=<L:> does not support media check command; assume media is present; errorCode=<1>"));
  EXPECT_EQ(SysInfoUtils::GetAllLogicalDrives(drives, true), 0);
  // With true the USB drives E:, F: and L: go as well, even the fixed disk F:. I: and K: remain,
  // since no USB bus was reported for them.
  EXPECT_EQ(drives, (std::list<std::string>{"C:", "I:", "K:"}));
}

TEST_F(SysInfoUtilsTest, AMachineWithoutScannableDrivesListsNone) {
  // Opening the file empties it, so the CD drive becomes the only drive and C: is gone. The
  // temporary stream is closed at the end of this statement, so the text is written before the
  // machine is reloaded.
  std::ofstream(root_ + "/drives") << "D: " << drive_ << " type=cdrom\n";
  ReloadMachine();
  std::list<std::string> drives{"stale"};
  // Finding no drive to scan counts as a failure, and the old entry is removed all the same.
  EXPECT_EQ(SysInfoUtils::GetAllLogicalDrives(drives, false), -1);
  EXPECT_TRUE(drives.empty());
}

}  // namespace
