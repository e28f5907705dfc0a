// The process pass over a fixture process table, with the real core and the sample
// definitions, and with the rootkit engine stand-in's walk; detections land in a recording
// collection that reports them as found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/common/tests/ProcessFixtures.h"
#include "engine/scanners/ProcessScanner.h"
#include "engine/scanners/ScannerFactory.h"
#include "engine/scanners/tests/ScannerFixture.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/tests/ScanningTestDoubles.h"
#include "platform/errors.h"
#include "platform/process_table.h"
#include "platform/threads.h"

namespace {

using process_fixtures::Module;
using process_fixtures::Process;
namespace kit = lurca::testkit;

struct HiddenRecorder : ReportingRecorder {
  std::vector<bool> hidden;
  std::vector<bool> inMemory;
  void Keep(Trace& trace) override {
    hidden.push_back(trace.hidden);
    const auto* process = dynamic_cast<const ProcessTrace*>(&trace);
    const auto* module = dynamic_cast<const ModuleTrace*>(&trace);
    inMemory.push_back((process != nullptr && process->isMemoryModule) ||
                       (module != nullptr && module->isMemoryModule));
  }
};

// The detail callback: counts the items and answers FALSE from the given one on.
int g_detailCalls = 0;
int g_refuseFrom = 0;
std::vector<std::string> g_items;
BOOL Detail(void*, std::int32_t, std::int32_t, const char*, const char* item, const char*, std::int32_t, std::int32_t,
            std::int32_t) {
  ++g_detailCalls;
  g_items.push_back(item != nullptr ? item : "");
  return g_refuseFrom != 0 && g_detailCalls >= g_refuseFrom ? FALSE : TRUE;
}

class ProcessScannerTest : public ScannerFixture<ProcessScanner, HiddenRecorder> {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    table_ = &UseProcessTable();
    table_->Add(Process(0, 0, 0, ""));
    table_->Add(Process(4, 0, 1, ""));
    ASSERT_NO_FATAL_FAILURE(ReadyScanner(QDFW_SCAN_PROCESSES));
    g_detailCalls = 0;
    g_refuseFrom = 0;
    g_items.clear();
    WriteHostFile(kBad, kit::kHashedContent);
    WriteHostFile(kEvil, kit::kPatternBytes);
    WriteHostFile(kGood, "an ordinary program");
    WriteHostFile(kShell, "the shell");
  }
  // A process whose modules are its image and then extra.
  void AddProcess(DWORD id, const std::string& image, std::vector<std::string> extra = {},
                  std::vector<platform::FixtureThread> threads = {}, std::vector<platform::FixtureMemory> memory = {}) {
    platform::FixtureProcess p = Process(id, 4, 10 + id, image);
    p.modules.push_back(Module(image, 0x400000, 0x10000));
    std::uint64_t base = 0x10000000;
    for (const std::string& path : extra) {
      p.modules.push_back(Module(path, base, 0x10000));
      base += 0x100000;
    }
    p.threads = std::move(threads);
    p.memory = std::move(memory);
    table_->Add(std::move(p));
  }
  std::uint32_t Scanned(const TraceKindInfo& kind) const {
    return stats_.GetTracesScanned(static_cast<std::size_t>(kind.counterIndex));
  }
  std::vector<StoredTrace> OfKind(std::uint32_t kind) const {
    std::vector<StoredTrace> out;
    for (const StoredTrace& t : sink_.stored) {
      if (t.kind == kind) out.push_back(t);
    }
    return out;
  }

  static constexpr const char* kBad = "C:\\Apps\\bad.exe";
  static constexpr const char* kEvil = "C:\\Apps\\evil.dll";
  static constexpr const char* kGood = "C:\\Apps\\good.exe";
  static constexpr const char* kShell = "C:\\Windows\\explorer.exe";

  platform::ProcessTable* table_ = nullptr;
};

TEST_F(ProcessScannerTest, DetectedImageGivesOneProcessTraceAndADetectedModuleItsModuleTrace) {
  options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
  options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, false);
  AddProcess(100, kBad, {kEvil});

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  const auto processes = OfKind(trace_kinds::kProcess.kind);
  ASSERT_EQ(processes.size(), 1u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(processes[0].threatId, kit::kHashedThreat);
  EXPECT_TRUE(platform::EqualsNoCase(processes[0].key, kBad)) << processes[0].key;
  const auto modules = OfKind(trace_kinds::kModule.kind);
  ASSERT_EQ(modules.size(), 1u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(modules[0].threatId, kit::kPatternThreat);
  EXPECT_NE(modules[0].key.find("evil.dll"), std::string::npos) << modules[0].key;
  EXPECT_EQ(sink_.stored.size(), 2u);
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 1u);
  EXPECT_EQ(Scanned(trace_kinds::kModule), 2u);
  EXPECT_EQ(stats_.GetTracesFound(static_cast<std::size_t>(trace_kinds::kProcess.counterIndex)), 1u);
  // Without the option nothing is stopped.
  EXPECT_TRUE(table_->Events().empty());
  EXPECT_FALSE(scanner_.IsScanning());
}

TEST_F(ProcessScannerTest, CleanProcessesGiveNoTraceAndEachIsCountedOnce) {
  options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
  options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, true);
  AddProcess(200, kGood);
  AddProcess(201, kShell);
  AddProcess(202, kShell);                   // a second shell: scanned in the general pass only
  AddProcess(203, "C:\\Apps\\missing.exe");  // no file: passed over

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_TRUE(sink_.stored.empty()) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 3u);
  EXPECT_TRUE(table_->Terminated().empty());
  EXPECT_EQ(table_->Processes().size(), 6u);
}

TEST_F(ProcessScannerTest, TheShellIsScannedFirstAndFiledOnce) {
  WriteHostFile(kShell, kit::kHashedContent);
  SetScanDetailEntry(&Detail);
  AddProcess(200, kGood);
  AddProcess(201, kShell);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, kShell)) << sink_.stored[0].key;
  ASSERT_FALSE(g_items.empty());
  EXPECT_NE(g_items.front().find("explorer.exe"), std::string::npos) << g_items.front();
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 2u);
}

TEST_F(ProcessScannerTest, HostAbortStopsThePass) {
  SetScanDetailEntry(&Detail);
  g_refuseFrom = 1;
  AddProcess(100, kBad);
  AddProcess(200, kGood);
  AddProcess(300, kGood);

  EXPECT_EQ(scanner_.Scan(), kScanAborted);

  EXPECT_EQ(g_detailCalls, 1);
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 1u);
  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_FALSE(scanner_.IsScanning());
}

TEST_F(ProcessScannerTest, OptionOffScansNothing) {
  options_.SetOption(QDFW_SCAN_PROCESSES, false);
  AddProcess(100, kBad);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 0u);
}

TEST_F(ProcessScannerTest, MissingToolsFailTheScan) {
  ProcessScanner bare;
  ASSERT_TRUE(bare.Create());
  EXPECT_EQ(bare.Scan(), kScanFailed);
  EXPECT_EQ(platform::GetLastError(), 16007u);

  // Scanning utilities without the engine's: the same failure, logged as the others are.
  DuviroDigineUtils* engineUtils = scanning_->utils;
  scanning_->utils = nullptr;
  platform::SetLastError(0);
  EXPECT_EQ(scanner_.Scan(), kScanFailed);
  scanning_->utils = engineUtils;
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_TRUE(Logged("ProcessScanner::Scan: Scan options(="));
  EXPECT_TRUE(Logged("not set. returning failure!"));
}

TEST_F(ProcessScannerTest, SuspendOptionEndsOnlyApprovedInfectedProcesses) {
  options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, true);
  const std::string critical = "C:\\Windows\\System32\\lsass.exe";
  WriteHostFile(critical, kit::kHashedContent);
  const DWORD own = platform::GetCurrentProcessId();
  AddProcess(100, kBad);
  AddProcess(200, kGood);
  AddProcess(300, critical);
  AddProcess(own, kBad);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_EQ(table_->Terminated(), std::vector<DWORD>{100});
  EXPECT_TRUE(table_->Contains(own));
  EXPECT_TRUE(table_->Contains(300));
  // The critical one is still reported; the engine's own process never is.
  std::vector<std::string> keys = sink_.Keys();
  EXPECT_EQ(keys.size(), 2u) << ::testing::PrintToString(keys);
  for (const std::string& key : keys) EXPECT_NE(key.rfind(std::to_string(own) + ",", 0), 0u) << key;
}

TEST_F(ProcessScannerTest, ThreadsAreStoppedOnlyAsTheOptionsAllow) {
  using Kind = platform::ProcessEventKind;
  using Events = std::vector<std::pair<Kind, DWORD>>;
  // Thread 7 starts in the clean image, 8 in the detected module, 9 on a page of
  // malicious code outside every module.
  const std::vector<platform::FixtureThread> threads = {{7, 0x400100}, {8, 0x10000200}, {9, 0x500100}};
  std::vector<BYTE> code(0x1000, 0x90);
  std::copy(kit::kPatternBytes.begin(), kit::kPatternBytes.end(), code.begin() + 0x80);
  struct Case {
    bool suspend;
    bool threads;
    Events expected;
  };
  const Case cases[] = {
      {false, false, {}},
      {false, true, {}},
      {true, false, {{Kind::SuspendThread, 8}}},
      {true,
       true,
       {{Kind::SuspendThread, 8}, {Kind::SuspendThread, 9}, {Kind::TerminateThread, 8}, {Kind::TerminateThread, 9}}},
  };
  options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "suspend " << c.suspend << " threads " << c.threads);
    table_ = &UseProcessTable();
    options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, c.suspend);
    options_.SetOption(QDFW_SCAN_PROCESS_THREAD, c.threads);
    AddProcess(100, kGood, {kEvil}, threads, {{0x500000, code}});
    sink_.stored.clear();

    EXPECT_EQ(scanner_.Scan(), kScanSuccess);

    ASSERT_EQ(sink_.stored.size(), 1u) << ::testing::PrintToString(sink_.Keys());
    EXPECT_EQ(sink_.stored[0].kind, trace_kinds::kModule.kind);
    Events events;
    for (const platform::ProcessEvent& e : table_->Events()) events.emplace_back(e.kind, e.threadId);
    EXPECT_EQ(events, c.expected);
    // A clean image is not ended for a module alone.
    EXPECT_TRUE(table_->Contains(100));
  }
}

TEST_F(ProcessScannerTest, TheSnapshotRouteFindsTheSameTraces) {
  WriteProfile("[system]\nos = 98\n");
  utils_.Dispose();
  utils_.Init();
  ASSERT_TRUE(utils_.Create(&systemData_));
  ASSERT_NE(utils_.platformType, 2);
  options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
  options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, false);
  AddProcess(100, kBad, {kEvil});
  AddProcess(200, kGood);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(OfKind(trace_kinds::kProcess.kind).size(), 1u) << ::testing::PrintToString(sink_.Keys());
  ASSERT_EQ(OfKind(trace_kinds::kModule.kind).size(), 1u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 2u);
}

TEST_F(ProcessScannerTest, AHostOfADetectedModuleIsEndedOnlyWhenItIsRundll) {
  const std::string rundll = "C:\\Windows\\System32\\rundll32.exe";
  WriteHostFile(rundll, "the dll runner");
  options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend);
    table_ = &UseProcessTable();
    options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, suspend);
    AddProcess(100, rundll, {kEvil});
    AddProcess(200, kGood, {kEvil});

    EXPECT_EQ(scanner_.Scan(), kScanSuccess);

    EXPECT_EQ(table_->Terminated(), suspend ? std::vector<DWORD>{100} : std::vector<DWORD>{});
    EXPECT_TRUE(table_->Contains(200));
  }
}

// Files on disk are clean; what runs is not. The image and a module are read from the
// process's memory through the system, without the rootkit engine.
TEST_F(ProcessScannerTest, PatternsInProcessMemoryAreFoundWithoutTheRootkitEngine) {
  const std::string plugin = "C:\\Apps\\plugin.dll";
  WriteHostFile(plugin, "a clean plug-in");
  std::vector<BYTE> image(0x10000, 0x90);
  std::copy(kit::kPatternBytes.begin(), kit::kPatternBytes.end(), image.begin() + 0x2345);
  options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
  options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, false);
  AddProcess(100, kGood, {plugin}, {}, {{0x10000000, image}});  // the plug-in's image
  AddProcess(200, kGood, {}, {}, {{0x400000, image}});          // the program's own image
  AddProcess(300, kGood, {plugin}, {}, {{0x10000000, std::vector<BYTE>(image.begin(), image.end() - 1)}});

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 2u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(sink_.stored[0].kind, trace_kinds::kModule.kind);
  EXPECT_NE(sink_.stored[0].key.find("plugin.dll"), std::string::npos) << sink_.stored[0].key;
  EXPECT_EQ(sink_.stored[1].kind, trace_kinds::kProcess.kind);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[1].key, kGood)) << sink_.stored[1].key;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sink_.stored[i].threatId, kit::kPatternThreat);
    EXPECT_TRUE(sink_.inMemory[i]);
    EXPECT_FALSE(sink_.hidden[i]);
  }
  // An image that is only partly readable is not judged on what could be read.
  EXPECT_TRUE(Logged("could not read process memory; filePath=<C:\\Apps\\plugin.dll>, pid=<300>"));
}

// The pass with the rootkit engine stand-in: every process the system lists comes from the
// ordinary passes, the shell first; the engine's walk adds what the system does not show.
class ProcessScannerEngineTest : public ProcessScannerTest {
 protected:
  void SetUp() override {
    ProcessScannerTest::SetUp();
    std::filesystem::copy_file(QDRE_LIBRARY, HostPath("C:\\Engine\\libQDRE.so"));
    options_.SetOption(QDFW_SCAN_ROOTKITS, true);
    options_.SetOption(QDFW_SCAN_PROCESSES_DEEP, true);
    options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, false);
    AddProcess(201, kShell);  // the shell, also in the engine's view below
  }
  void TearDown() override {
    PublishRootkitEngineEntry(nullptr);
    qdre_.reset();
    ProcessScannerTest::TearDown();
  }
  void OpenEngine(std::string_view overlay) {
    std::ofstream(root_ + "/qdre-overlay", std::ios::binary) << "qdre-overlay 1\n" << overlay;
    qdre_ = std::make_unique<QDREInterface>();
    ASSERT_TRUE(qdre_->InitEnv("C:\\Engine")) << ::testing::PrintToString(Lines());
    PublishRootkitEngineEntry(qdre_->Entry());
  }
  std::vector<std::string> ActionLog() const {
    std::vector<std::string> lines;
    std::ifstream in(root_ + "/qdre.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::uint32_t Found(const TraceKindInfo& kind) const {
    return stats_.GetTracesFound(static_cast<std::size_t>(kind.counterIndex));
  }

  // A hidden infected process; a visible one with a hidden module that threads start in and
  // that hooks lead into; the shell with a hidden module; the idle range and the engine's
  // own process, which are never looked at.
  std::string Overlay() const {
    const std::string own = std::to_string(platform::GetCurrentProcessId());
    return std::string(
               "file path=C:\\Hidden\\evil.exe text=\"This content is listed by its MD5 and SHA-256.\"\n"
               "file path=C:\\Hidden\\inject.dll hex=DEAD42EF0102031337C0DE\n"
               "process pid=8 path=C:\\Hidden\\evil.exe\n"
               "process pid=201 path=C:\\Windows\\explorer.exe visible\n"
               "module pid=201 path=C:\\Windows\\explorer.exe base=0x400000 size=0x10000 visible\n"
               "module pid=201 path=C:\\Hidden\\inject.dll base=0x10000000 size=0x1000\n"
               "process pid=300 path=C:\\Apps\\good.exe threads=301@0x400100,302@0x10000200 visible\n"
               "module pid=300 path=C:\\Apps\\good.exe base=0x400000 size=0x10000 visible\n"
               "module pid=300 path=C:\\Hidden\\inject.dll base=0x10000000 size=0x1000\n"
               "hook type=iat pid=300 target-module=C:\\Windows\\system32\\kernel32.dll target-function=CreateFileW "
               "target-address=0x7C801000 rootkit-module=C:\\Hidden\\inject.dll rootkit-address=0x10000100\n"
               "hook type=ring3 pid=300 target-module=C:\\Windows\\system32\\ntdll.dll "
               "target-function=NtQuerySystemInformation target-address=0x7C901000 "
               "rootkit-module=C:\\Hidden\\inject.dll rootkit-address=0x10000200\n"
               "hook type=iat pid=300 target-module=C:\\Windows\\system32\\kernel32.dll target-function=ReadFile "
               "target-address=0x7C802000 rootkit-address=0x7C000000\n"
               "process pid=1234 path=C:\\Hidden\\evil.exe threads=1240@0x401000\n"
               "process pid=") +
           own + " path=C:\\Apps\\bad.exe visible\n";
  }

  std::unique_ptr<QDREInterface> qdre_;
};

TEST_F(ProcessScannerEngineTest, HiddenProcessesModulesAndUserModeHooksAreFiled) {
  OpenEngine(Overlay());

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  // In walk order: the shell's hidden module, then process 300's, its two hooks into it,
  // and the hidden process. Each hook and module is filed under the module's file.
  struct Expected {
    std::uint32_t kind;
    std::uint32_t threatId;
    const char* file;
  };
  const Expected expected[] = {
      {trace_kinds::kModule.kind, kit::kPatternThreat, "C:\\Hidden\\inject.dll"},
      {trace_kinds::kModule.kind, kit::kPatternThreat, "C:\\Hidden\\inject.dll"},
      {trace_kinds::kHookIAT.kind, kit::kPatternThreat, "C:\\Hidden\\inject.dll"},
      {trace_kinds::kHookCodeSectionRing3.kind, kit::kPatternThreat, "C:\\Hidden\\inject.dll"},
      {trace_kinds::kProcess.kind, kit::kHashedThreat, "C:\\Hidden\\evil.exe"},
  };
  ASSERT_EQ(sink_.stored.size(), std::size(expected)) << ::testing::PrintToString(sink_.Keys());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink_.stored[i].kind, expected[i].kind);
    EXPECT_EQ(sink_.stored[i].threatId, expected[i].threatId);
    EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[i].key, expected[i].file)) << sink_.stored[i].key;
    EXPECT_TRUE(sink_.hidden[i]);
  }
  // The shell is counted once, from its own pass; the idle range and the engine's own
  // process never; the hook that leads into no module is examined, not filed.
  EXPECT_EQ(Scanned(trace_kinds::kProcess), 3u);
  EXPECT_EQ(Scanned(trace_kinds::kModule), 4u);
  EXPECT_EQ(Scanned(trace_kinds::kHookIAT), 2u);
  EXPECT_EQ(Scanned(trace_kinds::kHookCodeSectionRing3), 1u);
  EXPECT_EQ(Found(trace_kinds::kHookIAT), 1u);
  EXPECT_EQ(Found(trace_kinds::kProcess), 1u);
  // Without the option nothing is stopped.
  EXPECT_TRUE(ActionLog().empty()) << ::testing::PrintToString(ActionLog());
  EXPECT_EQ(scanner_.reHandle, 0u);
}

// An engine that lists no process of the machine (its usual state: no overlay names them)
// takes nothing away: the processes the system lists are scanned, each once.
TEST_F(ProcessScannerEngineTest, ProcessesTheEngineDoesNotListAreStillScanned) {
  WriteHostFile("C:\\Apps\\good.exe", "a clean program");
  AddProcess(200, "C:\\Apps\\good.exe");
  OpenEngine("");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_EQ(Scanned(trace_kinds::kProcess), 2u);  // the shell and good.exe
  EXPECT_TRUE(sink_.stored.empty());
}

TEST_F(ProcessScannerEngineTest, WhatTheEngineFoundIsStoppedThroughTheEngine) {
  options_.SetOption(QDFW_SUSPEND_ACTIVE_THREATS, true);
  options_.SetOption(QDFW_SCAN_PROCESS_THREAD, true);
  OpenEngine(Overlay());

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  // The thread starting in the hidden module is suspended, the module file unlocked and the
  // thread ended; the hidden infected process, which the system cannot end, ends through the
  // engine. The visible host of the module and the engine's own process stay.
  EXPECT_EQ(ActionLog(),
            (std::vector<std::string>{"suspend thread 300.302: ok", "unlock file C:\\Hidden\\inject.dll: ok",
                                      "terminate thread 300.302: ok", "kill process 1234: ok"}));
  EXPECT_TRUE(table_->Terminated().empty());
}

TEST_F(ProcessScannerEngineTest, TheHostStopsTheWalk) {
  SetScanDetailEntry(&Detail);
  g_refuseFrom = 1;
  OpenEngine(Overlay());

  EXPECT_EQ(scanner_.Scan(), kScanAborted);

  EXPECT_EQ(g_detailCalls, 1);
  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_EQ(scanner_.reHandle, 0u);
  EXPECT_FALSE(scanner_.IsScanning());
}

TEST_F(ProcessScannerEngineTest, WalkCallbackRefusesMissingItems) {
  EXPECT_EQ(ProcessScanner::RootkitProcessScanCallback(QDRE_ITEM_PROCESS, nullptr, &scanner_), QDRE_WALK_STOP);
  RootkitProcessItem item{};
  EXPECT_EQ(ProcessScanner::RootkitProcessScanCallback(QDRE_ITEM_PROCESS, &item, nullptr), QDRE_WALK_STOP);
  EXPECT_TRUE(Logged("ProcessScanner::RootkitProcessScanCallback: bad input params"));
  // A module of no open process is refused, not charged to anything.
  RootkitModuleItem module{};
  module.process = &item;
  item.processId = 400;
  EXPECT_EQ(ProcessScanner::RootkitProcessScanCallback(QDRE_ITEM_MODULE, &module, &scanner_), QDRE_WALK_CONTINUE);
  EXPECT_TRUE(Logged("ProcessScanner::ScanRootkitModule: null module passed or bad state!"));
}

TEST_F(ProcessScannerTest, TheFactoryMakesTheProcessScanner) {
  std::unique_ptr<Scanner> made(MakeScanner(kProcessScanner));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), "Process");
  EXPECT_NE(dynamic_cast<ProcessScanner*>(made.get()), nullptr);
}

}  // namespace
