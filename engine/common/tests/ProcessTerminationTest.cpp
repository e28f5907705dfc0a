#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/common/NtDllUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/tests/ProcessFixtures.h"
#include "platform/errors.h"
#include "platform/native.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"

namespace {

using namespace process_fixtures;
using platform::ServiceRequest;

// The snapshot route (Windows 2000 and later) and the native route (NT 4).
const char* const kRoutes[] = {"os = 7", "os = 2000\nversion = 4.0.1381"};

class ProcessTerminationTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    table_ = &UseProcessTable();
  }
  void TearDown() override { MachineFixture::TearDown(); }

  void UseRoute(const char* route) { WriteProfile(std::string("[system]\n") + route + "\n"); }

  // A fresh table for each route's run.
  void Reset() {
    table_ = &UseProcessTable();
    table_->Add(Process(0, 0, 0, ""));
    table_->Add(Process(4, 0, 1, ""));
  }

  platform::ProcessTable* table_ = nullptr;
};

TEST_F(ProcessTerminationTest, ATreeEndsDeepestFirstAndTheStartLast) {
  for (const char* route : kRoutes) {
    UseRoute(route);
    Reset();
    table_->Add(Process(100, 4, 100, "C:\\p.exe"));
    table_->Add(Process(110, 100, 110, "C:\\c1.exe"));
    table_->Add(Process(300, 4, 300, "C:\\bystander.exe"));
    table_->Add(Process(111, 110, 111, "C:\\g.exe"));
    table_->Add(Process(120, 100, 120, "C:\\c2.exe"));
    EXPECT_TRUE(KillProcessTree(100, {.killChildren = true})) << route;
    EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(table_->Terminated(), (std::vector<DWORD>{111, 110, 120, 100})) << route;
    EXPECT_EQ(table_->Events().front().code, 0xFFFFFFFFu);
    EXPECT_TRUE(table_->Contains(300));
  }
}

TEST_F(ProcessTerminationTest, AWalkStopsAfterSixteenSteps) {
  for (const char* route : kRoutes) {
    UseRoute(route);
    Reset();
    // A chain of 20: each process the parent of the next.
    for (DWORD i = 0; i < 20; ++i) table_->Add(Process(1000 + i, i == 0 ? 4 : 1000 + i - 1, 1000 + i, "C:\\c.exe"));
    EXPECT_TRUE(KillProcessTree(1000, {.killChildren = true})) << route;
    std::vector<DWORD> expected;
    for (DWORD i = 16; i-- > 0;) expected.push_back(1000 + i);
    EXPECT_EQ(table_->Terminated(), expected) << route;

    // A wide tree: the start and its first 15 children.
    Reset();
    table_->Add(Process(2000, 4, 2000, "C:\\p.exe"));
    for (DWORD i = 1; i <= 20; ++i) table_->Add(Process(2000 + i, 2000, 2000 + i, "C:\\c.exe"));
    EXPECT_TRUE(KillProcessTree(2000, {.killChildren = true})) << route;
    expected.clear();
    for (DWORD i = 1; i <= 15; ++i) expected.push_back(2000 + i);
    expected.push_back(2000);
    EXPECT_EQ(table_->Terminated(), expected) << route;
  }
}

TEST_F(ProcessTerminationTest, AReusedParentIdDoesNotMakeStrangersChildren) {
  for (const char* route : kRoutes) {
    UseRoute(route);
    Reset();
    table_->Add(Process(100, 4, 500, "C:\\p.exe"));
    // Started before process 100 existed: its parent was an earlier process with that id.
    table_->Add(Process(130, 100, 50, "C:\\stranger.exe"));
    table_->Add(Process(140, 100, 500, "C:\\same-instant-child.exe"));
    table_->Add(Process(150, 130, 600, "C:\\strangers-child.exe"));
    EXPECT_TRUE(KillProcessTree(100, {.killChildren = true})) << route;
    EXPECT_EQ(table_->Terminated(), (std::vector<DWORD>{140, 100})) << route;
    EXPECT_TRUE(table_->Contains(130));
    EXPECT_TRUE(table_->Contains(150));
  }
}

TEST_F(ProcessTerminationTest, EveryTerminationWaitsForApproval) {
  const auto approveOdd = [](DWORD id, const char* name, void* context) -> BOOL {
    static_cast<std::vector<DWORD>*>(context)->push_back(id);
    EXPECT_EQ(name, nullptr);
    return id % 2 == 1;
  };
  for (const char* route : kRoutes) {
    UseRoute(route);
    Reset();
    table_->Add(Process(100, 4, 100, "C:\\p.exe"));
    table_->Add(Process(101, 100, 101, "C:\\c.exe"));
    table_->Add(Process(102, 100, 102, "C:\\c.exe"));
    std::vector<DWORD> asked;
    EXPECT_TRUE(KillProcessTree(100, {.killChildren = true, .approve = approveOdd, .context = &asked}));
    EXPECT_EQ(asked, (std::vector<DWORD>{101, 102, 100})) << route;
    EXPECT_EQ(table_->Terminated(), std::vector<DWORD>{101}) << route;

    // One process alone: a refusal ends nothing and is no failure.
    asked.clear();
    EXPECT_TRUE(KillProcessTree(100, {.approve = approveOdd, .context = &asked}));
    EXPECT_EQ(asked, std::vector<DWORD>{100});
    EXPECT_TRUE(table_->Contains(100));
  }
}

TEST_F(ProcessTerminationTest, AncestorsAreNeverWalkedTo) {
  for (const char* route : kRoutes) {
    UseRoute(route);
    Reset();
    table_->Add(Process(50, 4, 50, "C:\\Windows\\explorer.exe"));
    table_->Add(Process(100, 50, 100, "C:\\p.exe"));
    table_->Add(Process(101, 100, 101, "C:\\c.exe"));
    // killParents alone gives true and ends nothing, not even the process itself.
    EXPECT_TRUE(KillProcessTree(100, {.killParents = true})) << route;
    EXPECT_TRUE(table_->Terminated().empty());
    EXPECT_TRUE(KillProcessTree(100, {.killChildren = true, .killParents = true})) << route;
    EXPECT_EQ(table_->Terminated(), (std::vector<DWORD>{101, 100})) << route;
    EXPECT_TRUE(table_->Contains(50));
  }
}

TEST_F(ProcessTerminationTest, AFailingLastTerminationFailsTheWalk) {
  for (const char* route : kRoutes) {
    UseRoute(route);
    Reset();
    auto guarded = Process(100, 4, 100, "C:\\p.exe");
    guarded.protectedProcess = true;
    table_->Add(guarded);
    table_->Add(Process(101, 100, 101, "C:\\c.exe"));
    EXPECT_FALSE(KillProcessTree(100, {.killChildren = true})) << route;
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(table_->Terminated(), std::vector<DWORD>{101});
  }
  UseRoute("os = 2000\nversion = 4.0.1381\nmissing_exports = ntdll.dll!ZwQuerySystemInformation");
  EXPECT_FALSE(KillProcessTree(100, {.killChildren = true}));
  EXPECT_EQ(platform::GetLastError(), ERROR_PROC_NOT_FOUND);
  UseRoute("missing_exports = kernel32.dll!Process32First");
  EXPECT_FALSE(KillProcessTree(100, {.killChildren = true}));
  EXPECT_EQ(platform::GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST_F(ProcessTerminationTest, AccessDeniedIsRetriedWithTheDebugPrivilege) {
  Reset();
  auto guarded = Process(100, 4, 100, "C:\\g.exe");
  guarded.accessDenied = true;
  table_->Add(guarded);
  auto locked = Process(200, 4, 200, "C:\\l.exe");
  locked.protectedProcess = true;
  table_->Add(locked);

  EXPECT_FALSE(KillProcess(999));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(KillProcess(200));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::IsPrivilegeEnabled(SE_DEBUG_NAME));  // put back as it was

  platform::SetPrivilegeHeld(SE_DEBUG_NAME, false);
  EXPECT_FALSE(KillProcess(100));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  platform::SetPrivilegeHeld(SE_DEBUG_NAME, true);

  UseRoute("os = 98");
  EXPECT_FALSE(KillProcess(100));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);

  UseRoute("os = XP");
  EXPECT_TRUE(KillProcess(100));
  EXPECT_FALSE(platform::IsPrivilegeEnabled(SE_DEBUG_NAME));
  EXPECT_EQ(table_->Terminated(), std::vector<DWORD>{100});
}

TEST_F(ProcessTerminationTest, EveryProcessOfAFileEndsWithItsChildren) {
  Reset();
  WriteHostFile("C:\\bad\\bad.exe", "MZ");
  table_->Add(Process(100, 4, 100, "C:\\bad\\bad.exe"));
  table_->Add(Process(101, 100, 101, "C:\\child.exe"));
  table_->Add(Process(200, 4, 200, "C:\\BAD\\BAD.EXE"));
  table_->Add(Process(300, 4, 300, "C:\\good.exe"));
  EXPECT_TRUE(ProcessUtils::KillProcessesByExePath("C:\\bad\\bad.exe"));
  EXPECT_EQ(table_->Terminated(), (std::vector<DWORD>{101, 100, 200}));
  EXPECT_FALSE(ProcessUtils::KillProcessesByExePath("C:\\bad\\bad.exe"));
}

TEST_F(ProcessTerminationTest, ServicesAreStoppedAndRemovedAsAsked) {
  AddService("Running", "running");
  AddService("Stopped", "stopped");
  AddService("Refuses", "running", "C:\\r.exe", "stop=refuse");
  const struct {
    const char* service;
    bool remove;
    int result;
    std::vector<ServiceRequest> requests;
  } cases[] = {
      {"Missing", true, 0, {}},
      {"Stopped", true, 0, {{"DeleteService", "Stopped", 0}}},
      {"Running", false, 0, {{"ControlService", "Running", 1}}},
      {"Running", true, 0, {{"DeleteService", "Running", 0}}},  // stopped by the case before
      {"Refuses", false, -1, {{"ControlService", "Refuses", 1}}},
      // The deletion decides the result, even after a refused stop.
      {"Refuses", true, 0, {{"ControlService", "Refuses", 1}, {"DeleteService", "Refuses", 0}}},
  };
  for (const auto& c : cases) {
    platform::ClearServiceRequests();
    EXPECT_EQ(ProcessUtils::ShutdownThisService(c.service, c.remove), c.result) << c.service << " " << c.remove;
    EXPECT_EQ(platform::ServiceRequests(), c.requests) << c.service << " " << c.remove;
  }
  UseRoute("os = 98");
  EXPECT_EQ(ProcessUtils::ShutdownThisService("Running", true), 0);
}

TEST_F(ProcessTerminationTest, ThreadStartAddressesComeFromTheNativeList) {
  Reset();
  auto first = Process(100, 4, 100, "C:\\a.exe");
  first.threads = {{101, 0x401000}};
  table_->Add(first);
  auto last = Process(200, 4, 200, "C:\\b.exe");
  last.threads = {{201, 0x10001000}, {202, 0x7C800000}};
  table_->Add(last);

  std::map<DWORD, std::uintptr_t> starts{{999, 1}};
  EXPECT_TRUE(NtDllUtils::GetProcThreadsSA(200, starts));
  EXPECT_EQ(starts, (std::map<DWORD, std::uintptr_t>{{201, 0x10001000}, {202, 0x7C800000}, {999, 1}}));
  std::map<DWORD, std::uintptr_t> none;
  EXPECT_FALSE(NtDllUtils::GetProcThreadsSA(12345, none));
  EXPECT_TRUE(none.empty());

  UseRoute("missing_exports = ntdll.dll!ZwOpenThread");
  EXPECT_FALSE(NtDllUtils::GetProcThreadsSA(200, none));
  EXPECT_TRUE(NtDllUtils::GetProcThreadsSA(200, starts));  // what the map held
}

TEST_F(ProcessTerminationTest, SingleThreadsAreSuspendedAndTerminated) {
  Reset();
  auto app = Process(100, 4, 100, "C:\\a.exe");
  app.threads = {{101, 0}, {102, 0}};
  table_->Add(app);
  EXPECT_EQ(NtDllUtils::SuspTermProcThread(100, 102, true), 0);
  EXPECT_EQ(NtDllUtils::SuspTermProcThread(100, 102, false), 0);
  EXPECT_EQ(NtDllUtils::SuspTermProcThread(100, 555, false), 0);
  const auto events = table_->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, platform::ProcessEventKind::SuspendThread);
  EXPECT_EQ(events[1].kind, platform::ProcessEventKind::TerminateThread);
  EXPECT_EQ(events[1].threadId, 102u);

  UseRoute("missing_exports = ntdll.dll!ZwSuspendThread");
  EXPECT_EQ(NtDllUtils::SuspTermProcThread(100, 101, true), 0);
  EXPECT_EQ(table_->Events().size(), 2u);
}

TEST(NativeProcessListTest, MalformedChainsAreRefused) {
  namespace L = native_list;
  const auto record = [](std::vector<BYTE>& b, std::size_t at, DWORD next, DWORD threads, DWORD pid) {
    std::memcpy(b.data() + at + L::kNextEntryOffset, &next, 4);
    std::memcpy(b.data() + at + L::kThreadCount, &threads, 4);
    std::memcpy(b.data() + at + L::kProcessId, &pid, 4);
  };
  std::vector<BYTE> good(2 * L::kThreads + L::kThreadRecordSize, 0);
  record(good, 0, L::kThreads + L::kThreadRecordSize, 1, 10);
  record(good, L::kThreads + L::kThreadRecordSize, 0, 0, 20);
  NativeProcessList list;
  ASSERT_TRUE(NtDllUtils::ParseProcessList(good.data(), good.size(), list));
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].processId, 20u);  // the last record counts too

  const auto patched = [&](std::size_t at, DWORD value) {
    std::vector<BYTE> b = good;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"next past the end", patched(0, 0x10000)},
      {"next inside its own threads", patched(0, L::kThreads)},
      {"next pointing back", patched(L::kThreads + L::kThreadRecordSize, 0xFFFFFF00)},
      {"threads past the end", patched(L::kThreadCount, 0x01000000)},
      {"cut short", std::vector<BYTE>(good.begin(), good.begin() + 100)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(NtDllUtils::ParseProcessList(c.bytes.data(), c.bytes.size(), list)) << c.what;
    EXPECT_TRUE(list.entries.empty()) << c.what;
  }
}

}  // namespace
