// The binding of the rootkit engine stand-in from the engine folder of a test machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/tests/RootkitFixture.h"
#include "platform/errors.h"

namespace {

using qdre::testkit::Wide;

class QDREInterfaceTest : public RootkitFixture {};

TEST_F(QDREInterfaceTest, LoadsAndInitialisesTheEngineAndTakesItsErrors) {
  ASSERT_TRUE(OpenEngine());
  EXPECT_NE(engine_->Module(), nullptr);
  EXPECT_EQ(GetQDREInterface(), engine_.get());
  EXPECT_NE(handle_, 0u);
  EXPECT_TRUE(Logged("2|QDRE|QDRE: initialized"));
  // The engine's errors land in this module's last error.
  QDREFileAttributeData data{};
  platform::SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(entry_(handle_, QDRE_CMD_FILE_ATTRIBUTES, const_cast<QDREWChar*>(Wide("C:\\missing.sys").get()), &data),
            QDRE_STATUS_FAILED);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(QDREInterfaceTest, ReleaseUninitialisesOnlyWhenAsked) {
  for (const bool uninitialise : {false, true}) {
    LoggedLines().clear();
    ASSERT_TRUE(OpenEngine());
    engine_->Release(uninitialise);
    EXPECT_EQ(Logged("QDRE: uninitialized"), uninitialise);
    EXPECT_EQ(engine_->Entry(), nullptr);
    EXPECT_EQ(engine_->Module(), nullptr);
    handle_ = 0;
  }
  // A second InitEnv releases the engine it finds, with command 1.
  ASSERT_TRUE(OpenEngine());
  LoggedLines().clear();
  ASSERT_TRUE(engine_->InitEnv("C:\\Engine", &CollectLog));
  EXPECT_TRUE(Logged("QDRE: uninitialized"));
  EXPECT_TRUE(Logged("QDRE: initialized"));
  handle_ = 0;
}

TEST_F(QDREInterfaceTest, HandsTheEngineANewLogger) {
  ASSERT_TRUE(OpenEngine());
  EXPECT_TRUE(engine_->SetLoggerCallback(nullptr));
  LoggedLines().clear();
  engine_->Release(true);
  EXPECT_FALSE(Logged("QDRE: uninitialized"));
  handle_ = 0;
  // Without an engine there is nothing to hand it to.
  EXPECT_TRUE(engine_->SetLoggerCallback(&CollectLog));
  EXPECT_TRUE(Logged("2|QDTE|QDREInterface::SetLoggerCallback: rootkit engine not initialized"));
}

TEST_F(QDREInterfaceTest, AMissingOrBadLibraryLeavesTheEngineUnbound) {
  std::filesystem::create_directories(HostPath("C:\\Empty"));
  const std::string deep = "C:\\" + std::string(260, 'd');
  struct Case {
    const char* folder;
    std::string logged;
  };
  const Case cases[] = {
      {"C:\\Empty", "1|QDTE|QDREInterface::InitEnv: C:\\Empty\\QDRE.dll not found"},
      {deep.c_str(), "QDREInterface::InitEnv: " + deep + "\\QDRE.dll not found"},
      // The test program's own folder lies outside every drive of the machine.
      {nullptr, "QDRE.dll not found"},
  };
  for (const Case& c : cases) {
    QDREInterface engine;
    EXPECT_FALSE(engine.InitEnv(c.folder, &CollectLog));
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
    EXPECT_EQ(engine.Entry(), nullptr);
    EXPECT_EQ(engine.Module(), nullptr);
  }
  WriteHostFile("C:\\Bad\\libQDRE.so", "not a library");
  QDREInterface bad;
  EXPECT_FALSE(bad.InitEnv("C:\\Bad", &CollectLog));
  EXPECT_TRUE(Logged("QDREInterface::InitEnv: unable to load library <C:\\Bad\\QDRE.dll>, errorCode<11>"));
}

TEST_F(QDREInterfaceTest, ALibraryWithoutTheEntryIsUnloaded) {
  std::filesystem::create_directories(HostPath("C:\\NoEntry"));
  std::filesystem::copy_file(QDRE_WITHOUT_ENTRY, HostPath("C:\\NoEntry\\libQDRE.so"));
  QDREInterface engine;
  EXPECT_FALSE(engine.InitEnv("C:\\NoEntry", &CollectLog));
  EXPECT_TRUE(Logged("QDREInterface::InitEnv: func ptr is NULL"));
  EXPECT_EQ(engine.Module(), nullptr);
}

TEST_F(QDREInterfaceTest, AFailingInitialiseUnloadsWithoutUninitialising) {
  WriteOverlay("bogus\n");
  QDREInterface engine;
  EXPECT_FALSE(engine.InitEnv("C:\\Engine", &CollectLog));
  EXPECT_TRUE(Logged("QDRE: bad overlay"));
  EXPECT_TRUE(Logged("1|QDTE|QDREInterface::InitEnv: rkt engine initialize failed"));
  EXPECT_FALSE(Logged("QDRE: uninitialized"));
  EXPECT_EQ(engine.Entry(), nullptr);
  EXPECT_EQ(engine.Module(), nullptr);
}

// The service object opens its own handles on the published engine; without one it has none.
TEST_F(QDREInterfaceTest, TheServiceObjectOpensHandlesOnlyOnAPublishedEngine) {
  DuviroDigineUtils utils;
  EXPECT_EQ(utils.GetREHandle(), 0u);
  EXPECT_FALSE(Logged("unable to get handle"));
  ASSERT_TRUE(OpenEngine());
  const DWORD first = utils.GetREHandle();
  const DWORD second = utils.GetREHandle();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  entry_(first, QDRE_CMD_CLOSE_HANDLE, nullptr, nullptr);
  entry_(second, QDRE_CMD_CLOSE_HANDLE, nullptr, nullptr);
}

}  // namespace
