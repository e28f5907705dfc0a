// The rootkit pass over a machine whose rootkit engine sees a hidden kernel module and a
// service-table hook leading into it; the module's file is a threat of the sample
// definitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/common/SystemData.h"
#include "engine/scanners/RootkitScanner.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "engine/threat/tests/ScanningTestDoubles.h"

namespace {

struct ReportingRecorder : RecordingSink {
  std::vector<bool> hidden;
  bool AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) override {
    RecordingSink::AddThreatTrace(threatId, trace, scanner);
    hidden.push_back(trace.hidden);
    trace.scanner = scanner;
    ThreatData threat;
    threat.threatId = threatId;
    Scanner::ReportThreatTraceCb(scanner, threat, trace);
    return true;
  }
};

std::vector<int>& Stages() {
  static std::vector<int> stages;
  return stages;
}
BOOL RecordStage(void*, int stage) {
  Stages().push_back(stage);
  return TRUE;
}
int gDetails = 0;
BOOL StopAtFirstDetail(void*, std::int32_t, std::int32_t, const char*, const char*, const char*, std::int32_t,
                       std::int32_t, std::int32_t) {
  ++gDetails;
  return FALSE;
}

constexpr const char* kOverlay =
    "qdre-overlay 1\n"
    "file path=C:\\Windows\\system32\\drivers\\hide.sys text=\"This content is listed by its MD5 and SHA-256.\"\n"
    "file path=C:\\Windows\\system32\\drivers\\fine.sys text=\"an ordinary driver\"\n"
    "sysmodule path=C:\\Windows\\system32\\drivers\\hide.sys base=0xF7A00000 size=0x4000\n"
    "hook type=ssdt index=17 target-module=C:\\Windows\\system32\\ntoskrnl.exe target-function=NtOpenProcess "
    "target-address=0x80500000 rootkit-module=C:\\Windows\\system32\\drivers\\hide.sys rootkit-address=0xF7A01000\n"
    "hook type=ssdt index=18 target-module=C:\\Windows\\system32\\ntoskrnl.exe target-function=NtOpenThread "
    "target-address=0x80500100 rootkit-module=C:\\Windows\\system32\\drivers\\fine.sys rootkit-address=0xF7B01000 "
    "visible\n"
    "hook type=ssdt index=19 target-module=C:\\Windows\\system32\\ntoskrnl.exe target-function=NtClose "
    "target-address=0x80500200 rootkit-address=0xF7C01000\n";

class RootkitScannerTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    std::filesystem::copy_file(QDRE_LIBRARY, HostPath("C:\\Engine\\libQDRE.so"));
    std::ofstream(root_ + "/qdre-overlay", std::ios::binary) << kOverlay;
    ASSERT_TRUE(systemData_.Initialize());
    utils_.Init();
    ASSERT_TRUE(utils_.Create(&systemData_));
    ASSERT_TRUE(options_.Create());
    options_.SetOption(QDFW_SCAN_ROOTKITS, true);
    options_.SetOption(QDFW_SCAN_SSDT, true);
    options_.SetOption(QDFW_SCAN_SYSTEM_MODULE, true);
    scanning_ = MakeScanningUtils(&utils_, &options_);
    ASSERT_NE(scanning_, nullptr);
    scanner_.options = &options_;
    scanner_.scanningUtils = scanning_;
    scanner_.scannerStats = &stats_;
    scanner_.threatSink = &sink_;
    Stages().clear();
    gDetails = 0;
    SetScanStageEntry(&RecordStage);
  }
  void TearDown() override {
    SetScanStageEntry(nullptr);
    SetScanDetailEntry(nullptr);
    PublishRootkitEngineEntry(nullptr);
    qdre_.reset();
    DisposeScanningUtils(scanning_);
    utils_.SetThreatQueryServices(nullptr);
    utils_.Dispose();
    CoreFixture::TearDown();
  }
  void OpenEngine() {
    qdre_ = std::make_unique<QDREInterface>();
    ASSERT_TRUE(qdre_->InitEnv("C:\\Engine")) << ::testing::PrintToString(Lines());
    PublishRootkitEngineEntry(qdre_->Entry());
  }
  std::uint32_t Scanned(const TraceKindInfo& kind) const {
    return stats_.GetTracesScanned(static_cast<std::size_t>(kind.counterIndex));
  }

  std::unique_ptr<QDREInterface> qdre_;
  SystemData systemData_;
  DuviroDigineUtils utils_;
  ScannerOptions options_;
  ScanningUtils* scanning_ = nullptr;
  ScannerStatsSummary stats_;
  ReportingRecorder sink_;
  RootkitScanner scanner_;
};

TEST_F(RootkitScannerTest, HiddenModuleAndItsServiceTableHookAreRecordedAsHidden) {
  OpenEngine();

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  std::map<std::uint32_t, std::size_t> byKind;
  for (std::size_t i = 0; i < sink_.stored.size(); ++i) byKind[sink_.stored[i].kind] = i;
  ASSERT_EQ(sink_.stored.size(), 2u) << ::testing::PrintToString(sink_.Keys());
  ASSERT_EQ(byKind.count(trace_kinds::kHookSSDT.kind), 1u);
  ASSERT_EQ(byKind.count(trace_kinds::kSystemModule.kind), 1u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sink_.stored[i].threatId, lurca::testkit::kHashedThreat);
    EXPECT_TRUE(sink_.hidden[i]);
  }
  // The clean module's hook and the hook that names no module are examined, not recorded.
  EXPECT_EQ(Scanned(trace_kinds::kHookSSDT), 3u);
  EXPECT_EQ(Scanned(trace_kinds::kSystemModule), 1u);
  EXPECT_EQ(Stages(), std::vector<int>{QDFW_STAGE_ROOTKITS});
  EXPECT_EQ(scanner_.reHandle, 0u);
  EXPECT_FALSE(scanner_.IsScanning());
}

TEST_F(RootkitScannerTest, WithoutTheEngineOrTheOptionThePassSucceedsWithNoWork) {
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);  // no engine published
  OpenEngine();
  options_.SetOption(QDFW_SCAN_ROOTKITS, false);
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_TRUE(Stages().empty());
  EXPECT_EQ(Scanned(trace_kinds::kHookSSDT), 0u);
}

TEST_F(RootkitScannerTest, HookKindsFollowTheOptionsAndModulesNeedTheirOwnOption) {
  OpenEngine();
  for (QdfwScanOption option :
       {QDFW_SCAN_SSDT, QDFW_SCAN_ROOTKIT_EXTRA, QDFW_SCAN_NTDLL_EXPORT, QDFW_SCAN_NTOS_EXPORT, QDFW_SCAN_SYSENTER,
        QDFW_SCAN_DEVICE, QDFW_SCAN_CODE_SECTION_RING0, QDFW_SCAN_SYSTEM_MODULE}) {
    options_.SetOption(option, false);
  }
  EXPECT_EQ(scanner_.HookKinds(), 0u);
  options_.SetOption(QDFW_SCAN_SSDT, true);
  options_.SetOption(QDFW_SCAN_DEVICE, true);
  EXPECT_EQ(scanner_.HookKinds(), static_cast<std::uint32_t>(QDRE_HOOK_KIND_SSDT | QDRE_HOOK_KIND_DEVICE));
  options_.SetOption(QDFW_SCAN_SSDT, false);
  options_.SetOption(QDFW_SCAN_DEVICE, false);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_EQ(Scanned(trace_kinds::kHookSSDT), 0u);
  EXPECT_EQ(Scanned(trace_kinds::kSystemModule), 0u);
}

TEST_F(RootkitScannerTest, HostStoppingTheHookWalkAbortsAndSkipsTheModules) {
  OpenEngine();
  SetScanDetailEntry(&StopAtFirstDetail);

  EXPECT_EQ(scanner_.Scan(), kScanAborted);

  EXPECT_EQ(gDetails, 1);
  EXPECT_EQ(Scanned(trace_kinds::kSystemModule), 0u);
  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_EQ(scanner_.reHandle, 0u);
}

TEST_F(RootkitScannerTest, CallbacksRefuseMissingItemsAndUnknownTypes) {
  RootkitHookItem hook{};
  EXPECT_EQ(RootkitScanner::HookScanCallback(QDRE_ITEM_HOOK_SSDT, nullptr, &scanner_), QDRE_WALK_STOP);
  EXPECT_EQ(RootkitScanner::HookScanCallback(QDRE_ITEM_HOOK_SSDT, &hook, nullptr), QDRE_WALK_STOP);
  EXPECT_EQ(RootkitScanner::HookScanCallback(QDRE_ITEM_HOOK_IAT, &hook, &scanner_), -1);
  EXPECT_EQ(RootkitScanner::SysModuleScanCallback(QDRE_ITEM_SYSTEM_MODULE, nullptr, &scanner_), QDRE_WALK_STOP);
}

// A device hook carries its hook behind the device fields; the module it leads into is
// taken from there.
TEST_F(RootkitScannerTest, DeviceHookIsCheckedByTheModuleBehindTheDevice) {
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary)
      << "qdre-overlay 1\n"
         "file path=C:\\Windows\\system32\\drivers\\hide.sys text=\"This content is listed by its MD5 and SHA-256.\"\n"
         "hook type=device device=\\Device\\Harddisk0 driver=\\Driver\\Disk irp=3 "
         "target-module=C:\\Windows\\system32\\drivers\\disk.sys target-function=DiskRead "
         "target-address=0xF7000000 rootkit-module=C:\\Windows\\system32\\drivers\\hide.sys "
         "rootkit-address=0xF7A01000\n";
  OpenEngine();
  options_.SetOption(QDFW_SCAN_DEVICE, true);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(sink_.stored[0].kind, trace_kinds::kHookDevice.kind);
  EXPECT_EQ(sink_.stored[0].threatId, lurca::testkit::kHashedThreat);
  EXPECT_TRUE(sink_.hidden[0]);
  EXPECT_EQ(Scanned(trace_kinds::kHookDevice), 1u);
}

}  // namespace
