// The protection service's quarantine through the shipped engine library (libQDTE.so), as
// the program links it: the caller the service acts for on a thread must reach the
// engine's own checks inside that library, or a member of the group could quarantine
// files only root may change.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "engine/common/Limits.h"
#include "platform/caller_access.h"
#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"
#include "services/ap/QdteApEngine.h"
#include "services/ap/QuarantineControl.h"
#include "tools/hwscan/TestSamples.h"

namespace apsvc {
namespace {

namespace fs = std::filesystem;

class ShippedEngineCallerTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Named as the installed service's machine is, by the setting: the one thing left for
    // the engine to learn from its host is then the caller.
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    ASSERT_TRUE(engine_.Open("C:\\Program\\Definitions", "C:\\Program\\quarantine"));
  }
  void TearDown() override {
    EXPECT_TRUE(engine_.Close());
    MachineFixture::TearDown();
  }

  QdteApEngine engine_;
  QuarantineControl control_{engine_};
};

TEST_F(ShippedEngineCallerTest, TheEngineChangesOnlyWhatTheCallerItActsForCouldChange) {
  const platform::CallerIdentity self{
      static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), {}};
  // Not this process's user: without root the thread cannot take its rights; with root it
  // takes them, and they do not reach a folder of root's. Either way the file stays.
  const platform::CallerIdentity other{self.uid + 4242, self.gid + 4242, {}};
  const struct {
    const char* file;
    std::optional<platform::CallerIdentity> caller;
    bool quarantined;
  } cases[] = {
      {"C:\\Data\\service.com", std::nullopt, true},  // the service's own request
      {"C:\\Data\\self.com", self, true},
      {"C:\\Data\\other.com", other, false},
  };
  for (const auto& c : cases) {
    WriteHostFile(c.file, hwsamples::StandardTestFile());
    std::optional<platform::ActingForCaller> acting;
    if (c.caller) acting.emplace(*c.caller);
    const std::string id = control_.QurantineFile(c.file);
    EXPECT_EQ(!id.empty(), c.quarantined) << c.file;
    EXPECT_EQ(HostFileExists(c.file), !c.quarantined) << c.file;
  }
  const std::vector<std::string> records = control_.GetQurantinedRecords();
  EXPECT_EQ(records.size(), 2u);
  // Each record says the user quarantined it by hand, as the console's list reads it.
  for (const std::string& record : records)
    EXPECT_NE(record.find("Source=\"" + std::to_string(kUserQuarantineSource) + "\""), std::string::npos) << record;
}

// A caller's file longer than the quarantine may take for it is refused with
// ERROR_DISK_FULL, which the binding turns into its bus error, and nothing is copied.
TEST_F(ShippedEngineCallerTest, ACallersOverlongFileIsRefusedWithTheReasonTheServiceReports) {
  const platform::CallerIdentity self{
      static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), {}};
  // Root is bounded by the free space alone: a caller of another uid stands for the member.
  const platform::CallerIdentity caller = self.uid == 0 ? platform::CallerIdentity{4242, 4242, {}} : self;
  MakeSparseFile("C:\\Data\\sparse.img", kMaxCallerQuarantineBytes + 1);
  // The caller can reach and remove it: only its length stands in the way.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(HostPath("C:\\Data"), fs::perms::all);
  std::string id;
  DWORD error = ERROR_SUCCESS;
  {
    platform::ActingForCaller acting(caller);
    id = control_.QurantineFile("C:\\Data\\sparse.img");
    error = platform::GetLastError();
  }
  EXPECT_EQ(id, "");
  EXPECT_EQ(error, ERROR_DISK_FULL);
  EXPECT_TRUE(HostFileExists("C:\\Data\\sparse.img"));
  EXPECT_TRUE(control_.GetQurantinedRecords().empty());
}

}  // namespace
}  // namespace apsvc
