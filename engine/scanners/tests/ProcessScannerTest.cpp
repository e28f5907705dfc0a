// The process pass over a fixture process table, with the real core and the sample
// definitions; detections land in a recording collection that reports them as found.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/ScanningUtils.h"
#include "engine/common/ScanningUtilsFactory.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/common/tests/ProcessFixtures.h"
#include "engine/common/tests/ScanningTestDoubles.h"
#include "engine/results/StatsSummary.h"
#include "engine/scanners/ProcessScanner.h"
#include "engine/scanners/ProgressCallbacks.h"
#include "engine/scanners/ScannerFactory.h"
#include "engine/scanners/ScannerOptions.h"
#include "engine/scanners/ThreatData.h"
#include "engine/scanners/tests/CoreFixture.h"
#include "engine/threat/TraceKinds.h"
#include "platform/errors.h"
#include "platform/process_table.h"
#include "platform/threads.h"

namespace {

using process_fixtures::Module;
using process_fixtures::Process;
namespace kit = lurca::testkit;

struct ReportingRecorder : RecordingSink {
  bool AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) override {
    RecordingSink::AddThreatTrace(threatId, trace, scanner);
    ThreatData threat;
    threat.threatId = threatId;
    Scanner::ReportThreatTraceCb(scanner, threat, trace);
    return true;
  }
};

// The detail callback: counts the items and answers FALSE from the given one on.
int g_detailCalls = 0;
int g_refuseFrom = 0;
std::vector<std::string> g_items;
BOOL Detail(void*, std::int32_t, std::int32_t, const char*, const char* item, const char*, std::int32_t,
            std::int32_t, std::int32_t) {
  ++g_detailCalls;
  g_items.push_back(item != nullptr ? item : "");
  return g_refuseFrom != 0 && g_detailCalls >= g_refuseFrom ? FALSE : TRUE;
}

class ProcessScannerTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    table_ = &UseProcessTable();
    table_->Add(Process(0, 0, 0, ""));
    table_->Add(Process(4, 0, 1, ""));
    ASSERT_TRUE(systemData_.Initialize());
    utils_.Init();
    ASSERT_TRUE(utils_.Create(&systemData_));
    ASSERT_TRUE(options_.Create());
    options_.SetOption(QDFW_SCAN_PROCESSES, true);
    scanning_ = MakeScanningUtils(&utils_, &options_);
    ASSERT_NE(scanning_, nullptr);
    ASSERT_TRUE(scanner_.Create());
    scanner_.options = &options_;
    scanner_.scanningUtils = scanning_;
    scanner_.scannerStats = &stats_;
    scanner_.threatSink = &sink_;
    g_detailCalls = 0;
    g_refuseFrom = 0;
    g_items.clear();
    WriteHostFile(kBad, kit::kHashedContent);
    WriteHostFile(kEvil, kit::kPatternBytes);
    WriteHostFile(kGood, "an ordinary program");
    WriteHostFile(kShell, "the shell");
  }
  void TearDown() override {
    SetScanDetailEntry(nullptr);
    scanner_.Dispose();
    DisposeScanningUtils(scanning_);
    utils_.Dispose();
    SysInfoUtils::ResetForTesting();  // a test may have changed the machine's system
    CoreFixture::TearDown();
  }

  // A process whose modules are its image and then extra.
  void AddProcess(DWORD id, const std::string& image, std::vector<std::string> extra = {},
                  std::vector<platform::FixtureThread> threads = {},
                  std::vector<platform::FixtureMemory> memory = {}) {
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
  SystemData systemData_;
  DuviroDigineUtils utils_;
  ScannerOptions options_;
  ScanningUtils* scanning_ = nullptr;
  ScannerStatsSummary stats_;
  ReportingRecorder sink_;
  ProcessScanner scanner_;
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
  AddProcess(202, kShell);  // a second shell: scanned in the general pass only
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
      {true, true, {{Kind::SuspendThread, 8}, {Kind::SuspendThread, 9}, {Kind::TerminateThread, 8},
                    {Kind::TerminateThread, 9}}},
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
  SysInfoUtils::ResetForTesting();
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

TEST_F(ProcessScannerTest, TheFactoryMakesTheProcessScanner) {
  std::unique_ptr<Scanner> made(MakeScanner(kProcessScanner));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), "Process");
  EXPECT_NE(dynamic_cast<ProcessScanner*>(made.get()), nullptr);
}

}  // namespace
