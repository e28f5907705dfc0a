// A process has one platform layer: what the host sets, a module it loads sees, as the
// engine library and its cores must see the caller, machine and faults of their host.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "platform/caller_access.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/sync.h"
#include "platform/testkit/MachineFixture.h"

namespace {

namespace fs = std::filesystem;

class OneLayerTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    fs::create_directories(HostPath("C:\\Engine"));
    fs::copy_file(HW_LAYER_PROBE, HostPath("C:\\Engine\\libHwLayerProbe.so"));
    module_ = platform::LoadLibrary("C:\\Engine\\HwLayerProbe.dll");
    ASSERT_NE(module_, nullptr) << platform::GetLastError();
    actingUid_ = Entry<std::int64_t (*)()>("HwLayerProbeActingUid");
    machineRoot_ = Entry<void (*)(char*, std::size_t)>("HwLayerProbeMachineRoot");
    faulted_ = Entry<int (*)(const char*, const char*)>("HwLayerProbeFaulted");
    closeHandle_ = Entry<int (*)(HANDLE)>("HwLayerProbeCloseHandle");
  }
  void TearDown() override {
    if (module_ != nullptr) platform::FreeLibrary(module_);
    MachineFixture::TearDown();
  }

  template <class F>
  F Entry(const char* name) {
    auto entry = reinterpret_cast<F>(platform::GetProcAddress(module_, name));
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }

  std::string ModuleMachineRoot() const {
    char buffer[4096];
    machineRoot_(buffer, sizeof buffer);
    return buffer;
  }

  HMODULE module_ = nullptr;
  std::int64_t (*actingUid_)() = nullptr;
  void (*machineRoot_)(char*, std::size_t) = nullptr;
  int (*faulted_)(const char*, const char*) = nullptr;
  int (*closeHandle_)(HANDLE) = nullptr;
};

TEST_F(OneLayerTest, AModuleSeesWhatItsHostSet) {
  // The machine the host named in-process, not one of the setting.
  EXPECT_EQ(ModuleMachineRoot(), root_);

  // The caller the host's thread acts for, until it is done.
  EXPECT_EQ(actingUid_(), -1);
  {
    platform::ActingForCaller acting({4242, 4243, {}});
    EXPECT_EQ(actingUid_(), 4242);
  }
  EXPECT_EQ(actingUid_(), -1);

  // A fault the host injected.
  EXPECT_EQ(faulted_("DeleteFile", "/x"), 0);
  InjectFault("DeleteFile", "", ERROR_ACCESS_DENIED);
  EXPECT_EQ(faulted_("DeleteFile", "/x"), 1);

  // A handle the host opened, closed by the module: closed for the host too.
  HANDLE semaphore = platform::CreateSemaphore(0, 1);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_NE(closeHandle_(semaphore), 0);
  EXPECT_FALSE(platform::CloseHandle(semaphore));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
