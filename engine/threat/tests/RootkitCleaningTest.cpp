// Cleaning hook traces with the rootkit engine bound: the SSDT entry is put back through
// the engine before the hooking module goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QdreTestKit.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/tests/TraceTestMachine.h"

extern "C" std::int32_t QDRECall(std::uint32_t handle, std::int32_t command, void* in, void* out);

namespace {

class RootkitCleaningTest : public qdre::testkit::RootkitMachine {
 protected:
  void SetUp() override {
    RootkitMachine::SetUp();
    cleaner_.cleaningUtils = &cleaningUtils_;
  }
  void TearDown() override {
    QDRECall(0, QDRE_CMD_UNINITIALIZE, nullptr, nullptr);
    RootkitMachine::TearDown();
  }
  std::uint32_t Open() {
    RootkitInitRequest init{sizeof(RootkitInitRequest), &SetHostLastError};
    EXPECT_EQ(QDRECall(0, QDRE_CMD_INITIALIZE, &init, nullptr), QDRE_STATUS_SUCCESS);
    std::uint32_t handle = 0;
    EXPECT_EQ(QDRECall(0, QDRE_CMD_OPEN_HANDLE, nullptr, &handle), QDRE_STATUS_SUCCESS);
    return handle;
  }
  // The hooks the engine reports, each made into its trace as the rootkit scanner does.
  static std::int32_t Collect(std::int32_t type, void* item, void* context) {
    auto* traces = static_cast<std::vector<std::unique_ptr<HookTrace>>*>(context);
    if (auto trace = HookTrace::BuildHookTrace(type, item)) traces->push_back(std::move(trace));
    return QDRE_WALK_CONTINUE;
  }
  std::vector<std::unique_ptr<HookTrace>> Walk(std::uint32_t handle) {
    std::vector<std::unique_ptr<HookTrace>> traces;
    RootkitHookWalkRequest request{1, 0xFF, 1, 5, &Collect, &traces};
    EXPECT_EQ(QDRECall(handle, QDRE_CMD_HOOK_WALK, &request, nullptr), QDRE_STATUS_SUCCESS);
    return traces;
  }

  RecordingCleaningUtils cleaningUtils_;
  Cleaner cleaner_;
};

constexpr const char* kOverlay =
    "hook type=ssdt index=17 target-module=C:\\Windows\\system32\\ntoskrnl.exe target-function=NtOpenProcess "
    "target-address=0x80500000 rootkit-module=C:\\Windows\\system32\\drivers\\hide.sys rootkit-address=0xF7A01000 "
    "target-code=8BFF55 rootkit-code=E90000\n"
    "hook type=idt index=3 target-address=0x80540000 rootkit-module=C:\\Windows\\system32\\drivers\\hide.sys\n";

TEST_F(RootkitCleaningTest, SsdtHookIsRepairedThroughTheEngine) {
  WriteOverlay(kOverlay);
  const std::uint32_t handle = Open();
  std::vector<std::unique_ptr<HookTrace>> found = Walk(handle);
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[0]->GetTraceType(), 23u);
  std::unique_ptr<Trace> stored = found[0]->Clone();  // what the collection keeps
  ASSERT_NE(stored, nullptr);
  found.clear();  // the walk's items are gone; the clone keeps its own texts
  std::string key;
  stored->BuildTraceKey(key);
  EXPECT_EQ(key, "ntoskrnl.exe!NtOpenProcess[hide.sys!0xF7A01000]");

  cleaningUtils_.reEntry = &QDRECall;
  cleaningUtils_.reHandle = handle;
  stored->cleaningContext = &cleaner_;
  EXPECT_EQ(stored->Quarantine(), 1);
  EXPECT_EQ(ActionLog().back(), "repair ssdt 17: ok");
  std::vector<std::unique_ptr<HookTrace>> after = Walk(handle);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]->GetTraceType(), 31u);

  // The table is already repaired: the failure is only logged and the module still goes.
  EXPECT_EQ(stored->Quarantine(), 1);
  EXPECT_EQ(ActionLog().back(), "repair ssdt 17: error 1168");
  // Other hook kinds never ask the engine to repair anything.
  const std::size_t actions = ActionLog().size();
  after[0]->cleaningContext = &cleaner_;
  EXPECT_EQ(after[0]->Quarantine(), 1);
  EXPECT_EQ(ActionLog().size(), actions);
}

TEST_F(RootkitCleaningTest, WithoutABoundEngineTheTableIsLeftAlone) {
  WriteOverlay(kOverlay);
  const std::uint32_t handle = Open();
  std::vector<std::unique_ptr<HookTrace>> found = Walk(handle);
  ASSERT_EQ(found.size(), 2u);
  struct Binding {
    QDRECallEntry entry;
    DWORD handle;
  };
  for (const Binding& binding : {Binding{nullptr, handle}, Binding{&QDRECall, 0}}) {
    cleaningUtils_.reEntry = binding.entry;
    cleaningUtils_.reHandle = binding.handle;
    found[0]->cleaningContext = &cleaner_;
    EXPECT_EQ(found[0]->Quarantine(), 1);
  }
  // Without a cleaning run the module cannot go to quarantine: a failure, and still no repair.
  found[0]->cleaningContext = nullptr;
  EXPECT_EQ(found[0]->Quarantine(), 0);
  EXPECT_EQ(Walk(handle).size(), 2u);
  EXPECT_TRUE(ActionLog().empty());
}

}  // namespace
