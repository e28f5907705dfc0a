// A machine with the core and sample definitions in its engine folder C:\Engine, a
// published core interface, and the log lines and engine events of the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <array>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

// The core interface with its entry point open to tests that watch the events.
class WatchedLurcaInterface : public LurcaInterface {
 public:
  // Events go to dispatcher from now on; the bound core is still shut down with the interface.
  void SetDispatcher(LurcaEventDispatcherFn dispatcher) { dispatcher_ = dispatcher; }
};

class CoreFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // the core reads the machine from the setting
    ResetEngineLog();
    CommonTrace::GetInstance().SetLoggerCallback(&CollectLine, "QDTE");
    CommonTrace::GetInstance().SetEngineErrorHook(&CollectEvent);
    Lines().clear();
    Events().clear();
    lurca::testkit::WritePublicKey(HostPath("C:\\Engine"));
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
#ifdef REMEDIATION_LIBRARY
    // The core changes files only through the remediation library beside it.
    std::filesystem::copy_file(REMEDIATION_LIBRARY, HostPath("C:\\Engine\\libremediation.so"));
#endif
  }
  void TearDown() override {
    PublishLurcaInterface(nullptr);
    lurca_.reset();
    QdfwClearUserKnownEntityListImpl(nullptr);
    ResetEngineLog();
    MachineFixture::TearDown();
  }

  // Loads and starts the core from C:\Engine, with the sample definitions unless told not to.
  bool OpenCore(bool withDefinitions = true) {
    if (withDefinitions)
      lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Engine"), lurca::testkit::SampleDefinitions());
    lurca_ = std::make_unique<WatchedLurcaInterface>();
    if (!lurca_->InitLurcaEnv("C:\\Engine")) return false;
    PublishLurcaInterface(lurca_.get());
    return true;
  }

  // Counts the events that reach the core from now on.
  void CountEvents() {
    RealDispatcher() = lurca_->Dispatcher();
    for (auto& count : Counts()) count = 0;
    lurca_->SetDispatcher(&Counting);
  }
  static int EventCount(int event) { return Counts()[static_cast<std::size_t>(event)].load(); }

  static bool Logged(const std::string& text) {
    std::lock_guard lock(LinesMutex());
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  struct EngineEvent {
    int action;
    std::string item;
    int code = 0;
  };
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<EngineEvent>& Events() {
    static std::vector<EngineEvent> events;
    return events;
  }

  std::unique_ptr<WatchedLurcaInterface> lurca_;

 private:
  static std::mutex& LinesMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static BOOL CollectLine(const WCHAR*, int level, const WCHAR* text) {
    std::lock_guard lock(LinesMutex());
    Lines().push_back(std::to_string(level) + "|" + platform::Utf16ToUtf8(text));
    return TRUE;
  }
  static void CollectEvent(int action, const char* item, int code) {
    Events().push_back({action, item ? item : "", code});
  }
  static LurcaEventDispatcherFn& RealDispatcher() {
    static LurcaEventDispatcherFn real = nullptr;
    return real;
  }
  static std::array<std::atomic<int>, 11>& Counts() {
    static std::array<std::atomic<int>, 11> counts{};
    return counts;
  }
  static unsigned char Counting(int event, void* block) {
    if (event >= 0 && event <= 10) ++Counts()[static_cast<std::size_t>(event)];
    return RealDispatcher()(event, block);
  }
};
