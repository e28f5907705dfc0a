// A machine with the rootkit engine stand-in in its engine folder C:\Engine, the engine's
// log lines and the rootkit engine's own collected together, and, once opened, a
// published binding and a handle for the queries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "outside/qdre/tests/QdreTestKit.h"

class RootkitFixture : public qdre::testkit::RootkitMachine {
 protected:
  void SetUp() override {
    RootkitMachine::SetUp();
    ResetEngineLog();
    CommonTrace::GetInstance().SetLoggerCallback(&CollectLog, "QDTE");
    std::filesystem::create_directories(HostPath("C:\\Engine"));
    std::filesystem::copy_file(QDRE_LIBRARY, HostPath("C:\\Engine\\libQDRE.so"));
  }
  void TearDown() override {
    if (handle_ != 0 && entry_ != nullptr) entry_(handle_, QDRE_CMD_CLOSE_HANDLE, nullptr, nullptr);
    PublishQDREInterface(nullptr);
    engine_.reset();
    ResetEngineLog();
    RootkitMachine::TearDown();
  }

  // Loads and initialises the engine from C:\Engine, publishes it and opens a handle.
  bool OpenEngine() {
    engine_ = std::make_unique<QDREInterface>();
    if (!engine_->InitEnv("C:\\Engine", &CollectLog)) return false;
    PublishQDREInterface(engine_.get());
    entry_ = engine_->Entry();
    return entry_ != nullptr && entry_(0, QDRE_CMD_OPEN_HANDLE, nullptr, &handle_) == QDRE_STATUS_SUCCESS;
  }

  std::unique_ptr<QDREInterface> engine_;
  QDRECallFn entry_ = nullptr;
  std::uint32_t handle_ = 0;
};
