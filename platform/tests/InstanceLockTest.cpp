#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/testkit/MachineFixture.h"

namespace {

// The user's runtime folder is the test's own, so no other run shares its locks.
class InstanceLockTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    runtime_ = root_ + "/run";
    std::filesystem::create_directories(runtime_);
    const char* previous = getenv("XDG_RUNTIME_DIR");
    if (previous != nullptr) previous_ = previous;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    }
    MachineFixture::TearDown();
  }

  std::string runtime_;
  std::string previous_;
};

TEST_F(InstanceLockTest, TheFirstTakerHoldsItUntilItCloses) {
  const HANDLE first = platform::TakeInstanceLock("{A0428787-694B-4b68-A7BE-154FE16615A1}");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::TakeInstanceLock("{A0428787-694B-4b68-A7BE-154FE16615A1}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  const HANDLE other = platform::TakeInstanceLock("another program");
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  platform::CloseHandle(other);
  platform::CloseHandle(first);
  const HANDLE again = platform::TakeInstanceLock("{A0428787-694B-4b68-A7BE-154FE16615A1}");
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  platform::CloseHandle(again);
}

TEST_F(InstanceLockTest, NamesThatLeaveTheFolderAndPlantedLinksAreRefused) {
  for (const char* name : {"", "..", "a/b"}) {
    EXPECT_EQ(platform::TakeInstanceLock(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_NAME) << name;
  }
  const std::string planted = runtime_ + "/harrowind-planted-" + std::to_string(geteuid()) + ".lock";
  std::filesystem::create_symlink(root_ + "/elsewhere", planted);
  EXPECT_EQ(platform::TakeInstanceLock("planted"), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/elsewhere"));
}

}  // namespace
