// The asking user's own places a quick scan covers, taken from its home.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testkit/MachineFixture.h"
#include "services/scan/QuickScanFolders.h"

namespace scansvc {
namespace {

class QuickScanFoldersTest : public MachineFixture {};

TEST_F(QuickScanFoldersTest, TheHomesPlacesThatExistAsDrivePaths) {
  MakeHostFolder("C:\\home\\alice\\Downloads");
  MakeHostFolder("C:\\home\\alice\\.config\\autostart");
  WriteHostFile("C:\\home\\alice\\Desktop", "a file, not a folder");
  const struct {
    const char* name;
    std::string home;
    std::vector<std::string> folders;
  } cases[] = {
      {"the user's own", drive_ + "/home/alice/", {"C:\\home\\alice\\Downloads", "C:\\home\\alice\\.config\\autostart"}},
      {"a home with none of them", drive_ + "/home/bob", {}},
      {"a home on no drive", "/nowhere-on-the-machine/alice", {}},
      {"no home at all", "", {}},
      {"a relative name", "home/alice", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserQuickFolders(c.home), c.folders);
  }
}

}  // namespace
}  // namespace scansvc
