// The asking user's own places a quick scan covers, taken from its home, and the
// configuration that adds those that exist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testkit/MachineFixture.h"
#include "services/scan/QuickScanFolders.h"
#include "services/scan/ScanConfiguration.h"
#include "services/scan/tests/ScanTestKit.h"

namespace scansvc {
namespace {

class QuickScanFoldersTest : public MachineFixture {};

TEST_F(QuickScanFoldersTest, TheHomesPlacesByName) {
  const std::vector<std::string> alice = {"C:\\home\\alice\\Downloads", "C:\\home\\alice\\Desktop",
                                          "C:\\home\\alice\\.config\\autostart", "C:\\home\\alice\\.local\\bin"};
  const struct {
    const char* name;
    std::string home;
    std::vector<std::string> folders;
  } cases[] = {
      {"the user's own", drive_ + "/home/alice/", alice},
      {"a home on no drive", "/nowhere-on-the-machine/alice", {}},
      {"no home at all", "", {}},
      {"a relative name", "home/alice", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserQuickFolders(c.home), c.folders);
  }
}

// A quick scan covers the caller's own places beside the known folders: those that are
// folders, looked at on the scan's thread (a file or a missing place is nothing to scan).
TEST_F(QuickScanFoldersTest, AQuickScanAddsTheCallersOwnFoldersThatExist) {
  MakeHostFolder("C:\\home\\member\\Downloads");
  WriteHostFile("C:\\home\\member\\Desktop", "a file, not a folder");
  testing::FakeEngine engine;
  testing::TableProfiles profiles;
  profiles.profiles[kQuickProfile] = ScanProfile{};
  testing::NoProgress progress;
  CustomScanChoice own;
  own.paths = UserQuickFolders(drive_ + "/home/member");
  ConfigureScanByKind(engine, profiles, progress, {.kind = kQuickScan, .chosen = own});
  EXPECT_THAT(engine.paths, ::testing::ElementsAre("C:\\home\\member\\Downloads"));
  EXPECT_THAT(engine.OptionsSet(false), ::testing::ElementsAre(0, 15));
}

}  // namespace
}  // namespace scansvc
