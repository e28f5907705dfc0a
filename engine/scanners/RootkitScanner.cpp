#include "engine/scanners/RootkitScanner.h"

#include <memory>

#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/SystemModuleTrace.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "platform/text.h"

namespace {

struct HookKindOf {
  std::int32_t itemType;
  const TraceKindInfo* kind;
};

constexpr HookKindOf kHookKinds[] = {
    {QDRE_ITEM_HOOK_SSDT, &trace_kinds::kHookSSDT},
    {QDRE_ITEM_HOOK_IDT, &trace_kinds::kHookIDT},
    {QDRE_ITEM_HOOK_NTDLL_EXPORT, &trace_kinds::kHookNtDllExport},
    {QDRE_ITEM_HOOK_NTOS_EXPORT, &trace_kinds::kHookNtOsExport},
    {QDRE_ITEM_HOOK_SYSENTER, &trace_kinds::kHookSysEnter},
    {QDRE_ITEM_HOOK_DEVICE, &trace_kinds::kHookDevice},
    {QDRE_ITEM_HOOK_CODE_RING0, &trace_kinds::kHookCodeSectionRing0},
};

const TraceKindInfo* KindOfHook(std::int32_t itemType) {
  for (const HookKindOf& entry : kHookKinds) {
    if (entry.itemType == itemType) return entry.kind;
  }
  return nullptr;
}

using platform::Narrow;

}  // namespace

std::int32_t RootkitScanner::Scan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  bool scanRootkits = false;
  if (options == nullptr || !options->GetOption(QDFW_SCAN_ROOTKITS, &scanRootkits) || !scanRootkits ||
      !InitScanRootkitEngine()) {
    return kScanSuccess;
  }
  trace.LogMessage("%s: Starting rootkit scan", name);
  scanning = true;
  stage = QDFW_STAGE_ROOTKITS;
  NotifyScanStage();

  std::int32_t result = ScanHooks();
  bool systemModules = false;
  options->GetOption(QDFW_SCAN_SYSTEM_MODULE, &systemModules);
  if (result == kScanSuccess && systemModules) result = ScanSystemModules();

  ReleaseScanRootkitEngine();
  scanning = false;
  trace.LogMessage("%s: Rootkit scan complete; result = %s", name, GetScanResultName(result));
  return result;
}

std::uint32_t RootkitScanner::HookKinds() const {
  struct Bit {
    QdfwScanOption option;
    std::uint32_t kind;
  };
  static constexpr Bit kBits[] = {
      {QDFW_SCAN_SSDT, QDRE_HOOK_KIND_SSDT},
      {QDFW_SCAN_ROOTKIT_EXTRA, QDRE_HOOK_KIND_IDT},
      {QDFW_SCAN_NTDLL_EXPORT, QDRE_HOOK_KIND_NTDLL_EXPORT},
      {QDFW_SCAN_NTOS_EXPORT, QDRE_HOOK_KIND_NTOS_EXPORT},
      {QDFW_SCAN_SYSENTER, QDRE_HOOK_KIND_SYSENTER},
      {QDFW_SCAN_DEVICE, QDRE_HOOK_KIND_DEVICE},
      {QDFW_SCAN_CODE_SECTION_RING0, QDRE_HOOK_KIND_CODE_RING0},
  };
  std::uint32_t kinds = 0;
  if (options == nullptr) return kinds;
  for (const Bit& bit : kBits) {
    bool on = false;
    options->GetOption(bit.option, &on);
    if (on) kinds |= bit.kind;
  }
  return kinds;
}

std::int32_t RootkitScanner::ScanHooks() {
  ScopeTrace trace(HW_LOG_NAME);
  if (reEntry == nullptr || reHandle == 0) return kScanSuccess;
  RootkitHookWalkRequest request{1, HookKinds(), 1, 5, &RootkitScanner::HookScanCallback, this};
  const std::int32_t status = reEntry(reHandle, QDRE_CMD_HOOK_WALK, &request, nullptr);
  if (status == QDRE_STATUS_SUCCESS) return IsAborted() ? kScanAborted : kScanSuccess;
  trace.LogWarning("Hook scanning failed,status=%d\n", status);
  return status == QDRE_STATUS_STOPPED ? kScanAborted : kScanSuccess;
}

std::int32_t RootkitScanner::ScanSystemModules() {
  ScopeTrace trace(HW_LOG_NAME);
  if (reEntry == nullptr || reHandle == 0) return kScanSuccess;
  RootkitCallbackRequest request{1, &RootkitScanner::SysModuleScanCallback, this};
  const std::int32_t status = reEntry(reHandle, QDRE_CMD_SYSTEM_MODULE_WALK, &request, nullptr);
  if (status == QDRE_STATUS_SUCCESS) return IsAborted() ? kScanAborted : kScanSuccess;
  trace.LogMessage("System module scanning failed/aborted,status=%d", status);
  return status == QDRE_STATUS_STOPPED ? kScanAborted : kScanSuccess;
}

namespace {

// Counts one scanned item of the counter and tells the host; false when it asks to stop.
bool CountAndReport(Scanner& scanner, int counter, std::uint32_t traceType, const std::string& key) {
  std::uint32_t scanned = 0;
  std::uint32_t found = 0;
  if (scanner.scannerStats != nullptr && counter != kNoStatsCounter) {
    const auto index = static_cast<std::size_t>(counter);
    scanner.scannerStats->IncTracesScanned(index);
    scanned = scanner.scannerStats->GetTracesScanned(index);
    found = scanner.scannerStats->GetTracesFound(index);
  }
  return scanner.ReportScannedItem(traceType, key, scanned, found);
}

// Where a module is: its file at path, else size bytes at base in processId's memory.
struct ModuleLocation {
  DWORD processId = 0;
  const std::string& path;
  std::uint32_t base = 0;
  std::uint32_t size = 0;
};

// Checks the module through the rootkit engine.
bool IsRootkitModuleThreat(Scanner& scanner, const ModuleLocation& module, DetectionResult* detection) {
  const auto& [processId, path, base, size] = module;
  if (scanner.scanningUtils == nullptr || scanner.scanningUtils->utils == nullptr || scanner.options == nullptr)
    return false;
  std::int16_t secondResult = 0;
  RootkitObject object;
  object.entry = scanner.reEntry;
  object.reHandle = scanner.reHandle;
  object.processId = processId;
  object.path = path.empty() ? nullptr : path.c_str();
  object.baseAddress = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(base));
  object.size = size;
  object.minSize = static_cast<DWORD>(scanner.options->minCheckFileLen);
  object.maxSize = static_cast<DWORD>(scanner.options->maxCheckFileLen);
  return scanner.scanningUtils->utils->IsRootkitThreat(object, detection, &secondResult) && detection->threatId != 0;
}

}  // namespace

std::int32_t RootkitScanner::ScanHookItem(Scanner& scanner, const TraceKindInfo& kind, std::int32_t itemType,
                                          void* item, DWORD processId) {
  const char* name = HW_LOG_NAME;
  const bool device = itemType == QDRE_ITEM_HOOK_DEVICE;
  const RootkitHookItem* hook =
      device ? &static_cast<const RootkitDeviceHookItem*>(item)->hook : static_cast<const RootkitHookItem*>(item);
  std::string key;
  if (device) {
    HookTrace::BuildTraceKeyFromHookInfo(static_cast<const RootkitDeviceHookItem*>(item), key);
  } else {
    HookTrace::BuildTraceKey(hook, key);
  }
  if (!CountAndReport(scanner, kind.counterIndex, kind.kind, key)) return QDRE_WALK_STOP;

  const std::string path = Narrow(hook->rootkitModulePath, kMaxPointedTextUnits);
  const bool located = (hook->rootkitImageBase != 0 && hook->rootkitImageSize != 0) || !path.empty();
  if (!located) return QDRE_WALK_CONTINUE;
  DetectionResult detection;
  if (!IsRootkitModuleThreat(
          scanner,
          {.processId = processId, .path = path, .base = hook->rootkitImageBase, .size = hook->rootkitImageSize},
          &detection))
    return QDRE_WALK_CONTINUE;

  std::unique_ptr<HookTrace> hookTrace = HookTrace::BuildHookTrace(itemType, item);
  if (!hookTrace) {
    ScopeTrace trace(name);
    trace.LogMessage("%s: failed to build trace!", name);
    return QDRE_WALK_CONTINUE;
  }
  hookTrace->hidden = hook->hidden != 0;
  hookTrace->detectionType = static_cast<std::uint32_t>(detection.detectionType);
  hookTrace->threatId = detection.threatId;
  if (scanner.threatSink != nullptr) scanner.threatSink->AddThreatTrace(detection.threatId, *hookTrace, &scanner);
  return scanner.IsAborted() ? QDRE_WALK_STOP : QDRE_WALK_CONTINUE;
}

std::int32_t RootkitScanner::HookScanCallback(std::int32_t itemType, void* item, void* context) {
  auto* scanner = static_cast<RootkitScanner*>(context);
  if (item == nullptr || scanner == nullptr) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: unexpected context or data!", "RootkitScanner::HookScanCallback");
    return QDRE_WALK_STOP;
  }
  const TraceKindInfo* kind = KindOfHook(itemType);
  if (kind == nullptr) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: invalid item type<%d>", "RootkitScanner::HookScanCallback", itemType);
    return -1;
  }
  return ScanHookItem(*scanner, *kind, itemType, item, 0);
}

std::int32_t RootkitScanner::SysModuleScanCallback(std::int32_t /*itemType*/, void* item, void* context) {
  auto* scanner = static_cast<RootkitScanner*>(context);
  if (item == nullptr || scanner == nullptr) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: unexpected context or data!", "RootkitScanner::SysModuleScanCallback");
    return QDRE_WALK_STOP;
  }
  return scanner->ScanSysModule(item);
}

std::int32_t RootkitScanner::ScanSysModule(void* item) {
  const auto* module = static_cast<const RootkitSystemModuleItem*>(item);
  // Counted whether or not the host watches the details: the results document shows it.
  std::string key;
  ModuleTrace::BuildTraceKeyFromModuleInfo(module, key);
  if (!CountAndReport(*this, trace_kinds::kSystemModule.counterIndex, trace_kinds::kSystemModule.kind, key))
    return QDRE_WALK_STOP;

  SystemModuleTrace moduleTrace;
  if (!moduleTrace.InitFromModuleRecord(0, &module->module, nullptr)) return QDRE_WALK_CONTINUE;
  moduleTrace.hidden = module->hidden != 0;
  const std::string path = Narrow(module->module.modulePath, sizeof module->module.modulePath / 2);
  const bool located = !path.empty() || (module->module.imageBase != 0 && module->module.imageSize != 0);
  if (!located) return QDRE_WALK_CONTINUE;
  QdfwCRC8 crc{};
  DetectionResult detection;
  detection.crc8 = &crc;
  if (!IsRootkitModuleThreat(*this, {.path = path, .base = module->module.imageBase, .size = module->module.imageSize},
                             &detection))
    return QDRE_WALK_CONTINUE;
  moduleTrace.crc8 = crc;
  moduleTrace.detectionType = static_cast<std::uint32_t>(detection.detectionType);
  moduleTrace.threatId = detection.threatId;
  if (threatSink != nullptr) threatSink->AddThreatTrace(detection.threatId, moduleTrace, this);
  return IsAborted() ? QDRE_WALK_STOP : QDRE_WALK_CONTINUE;
}
