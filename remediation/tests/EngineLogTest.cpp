// The engine library and the remediation library loaded as a host and the core load them:
// an error line of the remediation library reaches the log file the host set through the
// engine's export, as both share one engine log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "include/Qdte.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "remediation/Remediation.h"

namespace {

using SetDebugLoggingFn = decltype(&QdfwSetDebugLoggingA);

template <typename F>
F Find(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

class EngineLogTest : public MachineFixture {
 protected:
  void TearDown() override {
    // The log lives as long as the process: it is pointed away from the machine that goes.
    if (setDebugLogging_ != nullptr) setDebugLogging_(nullptr, nullptr, nullptr, FALSE, 0, 0);
    MachineFixture::TearDown();
  }
  SetDebugLoggingFn setDebugLogging_ = nullptr;
};

TEST_F(EngineLogTest, ARemediationErrorLineReachesTheLogTheEngineWasGiven) {
  void* engine = dlopen(QDTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(engine, nullptr) << dlerror();
  setDebugLogging_ = Find<SetDebugLoggingFn>(engine, "QdfwSetDebugLoggingA");
  ASSERT_NE(setDebugLogging_, nullptr);
  // Errors only, to C:\Logs\engine.log.
  ASSERT_TRUE(setDebugLogging_("C:\\Logs", "engine", nullptr, TRUE, 1 << 20, 1));

  void* remediation = dlopen(REMEDIATION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(remediation, nullptr) << dlerror();
  const auto initialize = Find<RemLifeCycleFn>(remediation, "RemInitialize");
  const auto shutdown = Find<RemLifeCycleFn>(remediation, "RemShutdown");
  const auto open = Find<decltype(&RemFileOpen)>(remediation, "RemFileOpen");
  const auto seek = Find<decltype(&RemFileSeek)>(remediation, "RemFileSeek");
  const auto close = Find<decltype(&RemFileClose)>(remediation, "RemFileClose");
  ASSERT_TRUE(initialize && shutdown && open && seek && close);
  ASSERT_EQ(initialize(), REM_OK);

  WriteHostFile("C:\\Data\\a.txt", "text");
  const std::u16string path = platform::Utf8ToUtf16("C:\\Data\\a.txt");
  RemHandle file = nullptr;
  RemFileOpenParams opened{path.c_str(), REM_OPEN_READ | REM_OPEN_EXISTING, &file};
  ASSERT_EQ(open(&opened), REM_OK);
  // Before the start of the file: the library logs the failure as an error.
  RemFileSeekParams before{file, -1, REM_FROM_BEGIN, nullptr};
  EXPECT_EQ(seek(&before), REM_FAILED);
  RemFileCloseParams closed{file};
  EXPECT_EQ(close(&closed), REM_OK);
  EXPECT_EQ(shutdown(), REM_OK);

  ASSERT_TRUE(HostFileExists("C:\\Logs\\engine.log"));
  EXPECT_NE(ReadHostFile("C:\\Logs\\engine.log").find("FileUtils::SeekFile: SetFilePointer failed, errorCode=<131>"),
            std::string::npos);
}

}  // namespace
