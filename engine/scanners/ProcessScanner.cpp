/*
 * Walks the running processes, checks image files and, in deep mode, loaded modules, and files
 * hits as threat traces; with suspension switched on it also stops threads and ends processes.
 * Scan reads the options, loads the helper libraries and runs ScanProcesses, which enumerates once
 * for the shell, once for the rest, then hands over to the rootkit engine if in use. The callbacks
 * share processTrace, which holds the one open process with its threads and detected modules.
 * CheckPrevProcess acts on that process and clears it, so it has to run before another is opened.
 */
#include "engine/scanners/ProcessScanner.h"

#include <map>
#include <new>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/NtDllUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/scanners/RootkitScanner.h"
#include "engine/threat/DuviroDigineOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/unique_handle.h"

namespace {

// Compared with platformType in NtRoute: on a match the walks use the EnumProcesses family of
// functions, otherwise toolhelp snapshots.
constexpr int kPlatformNt = 2;
// Where a module's verdict came from: its file, its file read through the rootkit engine,
// or its image in the process's memory.
constexpr int kSourceFile = 0;
// A module charged from ScanRootkitModule with this source also carries the checksum gathered
// during the engine's check.
constexpr int kSourceRootkit = 1;
// This source sets isMemoryModule on the trace, whether the hit is charged to the process or to
// the module.
constexpr int kSourceMemory = 2;
// Process ids below this are the idle and system processes.
constexpr DWORD kFirstUserProcessId = 12;

// A text of a record, bounded by its field.
std::string FromWide(const WCHAR* text, std::size_t limit) {
  if (text == nullptr) return {};
  // The count stops at the limit, so a field filled to its last unit without a terminating zero is
  // not overrun: four units "abcd" with limit 4 give n = 4.
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(text, n));
}

std::string FileNameOf(const std::string& path) {
  std::string name;
  DuviroDigineUtils::GetFileNameFromPath(path.c_str(), name);
  return name;
}

// The long full form of an existing file, else empty.
std::string ExistingFullPath(const std::string& path) {
  // An empty result means there is no such file; callers take it as the sign to resolve the name
  // another way.
  if (path.empty() || !FileUtils::CheckFileExistsStr(path)) return {};
  std::string full;
  // A failed expansion does not hide an existing file: the path goes back as it came in.
  if (!FileUtils::GetFullPath(path.c_str(), full, kNameFormLong) || full.empty()) return path;
  return full;
}

}  // namespace

ProcessScanner::ProcessScanner() { ResetOwn(); }

// Shared by the constructor and ResetState. It leaves openedInOwnPass_ alone; ScanProcesses clears
// that set at the start of its run.
void ProcessScanner::ResetOwn() {
  scanProcesses = suspendThreats = deep = scanThreads = false;
  explorerDone = false;
  explorerProcessId_ = 0;
  skippedProcessId_ = 0;
  shellReopened_ = false;
  // A placeholder until ScanProcesses stores the real id, so the comparisons with ownProcessId
  // have meaning only from then on.
  ownProcessId = static_cast<DWORD>(-1);
  imagePending_ = false;
  detailEntry_ = nullptr;
  rootkitEngineInUse = false;
  processTrace.Reset();
}

void ProcessScanner::ResetState() {
  Scanner::ResetState();
  ResetOwn();
}

// Exceptions from the base class end here: the caller sees false, with the last error set to out
// of memory whatever was thrown.
bool ProcessScanner::Create() {
  const char* name = HW_LOG_NAME;
  try {
    return Scanner::Create();
  } catch (...) {
    ScopeTrace trace(name);
    trace.LogError("%s: Caught exception\n", name);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// Null until scanningUtils is set. Most of the scan uses the result without a test, relying on the
// input check at the top of Scan.
DuviroDigineUtils* ProcessScanner::Utils() const { return scanningUtils != nullptr ? scanningUtils->utils : nullptr; }

// Decides both which enumeration is run and how the callbacks cast their untyped entry, so the
// answer must stay the same for the length of a scan.
bool ProcessScanner::NtRoute() const { return Utils() != nullptr && Utils()->platformType == kPlatformNt; }

std::int32_t ProcessScanner::Scan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!ScanInputsSet(trace, name, /*needsEngineUtils=*/true)) return kScanFailed;
  // An option that GetOption does not fill in reads as false, since the value starts out that way.
  auto read = [this](QdfwScanOption option) {
    bool value = false;
    options->GetOption(option, &value);
    return value;
  };
  scanProcesses = read(QDFW_SCAN_PROCESSES);
  // Process scanning switched off is a success, and it returns before the helper libraries are
  // loaded, so there is nothing to unload.
  if (!scanProcesses) return kScanSuccess;
  // Has to come before ScanProcesses, which passes the function pointers held by the utils to the
  // enumerations.
  if (!Utils()->LoadProcessHelperLibs()) {
    trace.LogError("%s: Failed to load process helper libs", name);
    return kScanFailed;
  }
  trace.LogMessage("%s: Starting process scan", name);
  if (const ScanStageEntry stageEntry = GetScanStageEntry(); stageEntry != nullptr) {
    stageEntry(static_cast<void*>(options->GetOwner()), QDFW_STAGE_PROCESSES);
  }
  scanning = true;
  stage = QDFW_STAGE_PROCESSES;
  detailEntry_ = GetScanDetailEntry();
  suspendThreats = read(QDFW_SUSPEND_ACTIVE_THREATS);
  deep = read(QDFW_SCAN_PROCESSES_DEEP);
  scanThreads = read(QDFW_SCAN_PROCESS_THREAD);
  const bool rootkits = read(QDFW_SCAN_ROOTKITS);

  processTrace.Reset();
  // The engine is started only when rootkit scanning is on. If it does not start, the scan goes on
  // with the system's own enumerations.
  rootkitEngineInUse = rootkits && InitScanRootkitEngine();

  const std::int32_t result = ScanProcesses();

  detailEntry_ = nullptr;
  processTrace.Reset();
  // Release goes by the handle and not by the in-use flag, and comes after the walk, since thread
  // stops, memory reads and kills may all go through this handle.
  if (reHandle != 0) ReleaseScanRootkitEngine();
  rootkitEngineInUse = false;
  scanning = false;
  trace.LogMessage("%s: Process scan complete; result = %s", name, GetScanResultName(result));
  // Unloaded last, when no enumeration can still call through the loaded functions.
  Utils()->UnloadProcessHelperLibs();
  return result;
}

std::int32_t ProcessScanner::ScanProcesses() {
  // Needed before the first callback runs: the callbacks compare against it to keep the engine
  // from scanning, suspending or ending itself.
  ownProcessId = platform::GetCurrentProcessId();
  explorerDone = false;
  explorerProcessId_ = 0;
  // Ids are collected anew in each run, because the system reuses process ids and an old entry
  // would make the engine's walk take a new process for one already checked.
  openedInOwnPass_.clear();
  DuviroDigineUtils* utils = Utils();
  // The shell first, then the rest. The rootkit engine's walk comes after, for what only it
  // sees: it stands in for nothing, since it lists only the processes its overlay names.
  const bool engine = EngineInUse();
  // Each pass is a full enumeration of its own. The first ends early at the shell; the second
  // meets the shell again and passes it over by its id.
  for (ProcessEnumCallback pass : {&ProcessScanner::ScanExplorerCallback, &ProcessScanner::ScanProcessesCallback}) {
    if (NtRoute()) {
      ProcessUtils::EnumProcesses_NtApi(pass, utils->pFnEnumProcesses, utils->pFnEnumProcessModules,
                                        utils->pFnGetModuleFileNameEx, utils->pFnGetModuleInformation, this);
    } else {
      ProcessUtils::EnumProcesses_ToolHelp(pass, utils->pFnCreateToolhelp32Snapshot, utils->pFnProcess32First,
                                           utils->pFnProcess32Next, this);
    }
    // Tested after each pass, because a callback that returns FALSE only ends its own enumeration.
    // Without it an abort during the shell pass would still start the second one.
    if (IsAborted()) return kScanAborted;
  }
  return engine ? ScanProcessesAndRootkits() : kScanSuccess;
}

namespace {

// The executable text of a process entry of either route.
std::string ProcessEntryPath(const ProcessScanner* scanner, const void* entry, bool ntRoute) {
  (void)scanner;
  if (entry == nullptr) return {};
  // The same untyped pointer is a ModuleInfoRecord on one route and a PROCESSENTRY32W on the
  // other; the cast must match the enumeration ScanProcesses chose.
  if (ntRoute) {
    const auto* record = static_cast<const ModuleInfoRecord*>(entry);
    return record->path != nullptr ? std::string(record->path) : std::string();
  }
  const auto* process = static_cast<const PROCESSENTRY32W*>(entry);
  // A toolhelp entry usually holds a bare file name without a folder, which is why
  // ScanProcessesCallback has a second way to find the path.
  return FromWide(process->szExeFile, MAX_PATH);
}

}  // namespace

// Returns TRUE to move on until a process named explorer.exe turns up, in any letter case, then
// scans it and ends the pass. A second explorer.exe is left to the next pass, which excludes only
// the id stored here.
BOOL ProcessScanner::ScanExplorerCallback(DWORD processId, const void* entry, void* context) {
  auto* scanner = static_cast<ProcessScanner*>(context);
  if (scanner == nullptr) return FALSE;
  const std::string path = ProcessEntryPath(scanner, entry, scanner->NtRoute());
  if (!platform::EqualsNoCase(FileNameOf(path), "explorer.exe")) return TRUE;
  ScanProcessesCallback(processId, entry, context);
  // Set after the scan, not before: with the flag and the id already in place,
  // ScanProcessesCallback would pass this very process over.
  scanner->explorerDone = true;
  scanner->explorerProcessId_ = processId;
  return FALSE;
}

// Serves the second pass directly and the shell pass through ScanExplorerCallback. TRUE moves to
// the next process, also for one that is skipped; FALSE ends the enumeration.
BOOL ProcessScanner::ScanProcessesCallback(DWORD processId, const void* entry, void* context) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  auto* scanner = static_cast<ProcessScanner*>(context);
  if (scanner == nullptr) {
    trace.LogError("%s: pps is NULL", name);
    return FALSE;
  }
  if (processId == scanner->ownProcessId) return TRUE;
  // The shell was scanned and finished in the first pass; a second look would file it twice.
  if (scanner->explorerDone && processId == scanner->explorerProcessId_) return TRUE;
  std::string procName = ProcessEntryPath(scanner, entry, scanner->NtRoute());
  if (procName.empty()) {
    // A process without a readable name (the idle and System processes, or one that
    // denies access) is passed over; the walk goes on to the rest.
    trace.LogDebug("%s: Null process name, pid<%ld>", name, processId);
    return TRUE;
  }
  trace.LogDebug("%s: pid<%ld> procName<%s>", name, processId, procName);
  // The lowered copy serves the comparison alone; the path lookup and the trace keep the name's
  // own spelling.
  std::string lower = procName;
  StringManipUtils::ToLower(lower);
  if (lower == "system" || lower == "[system process]" || lower == "idle") return TRUE;

  // A full path that exists is used as it is. For a bare name or a path in another form the
  // process itself is asked, and if that gives nothing the process is neither counted nor checked.
  std::string path = ExistingFullPath(procName);
  if (path.empty()) scanner->Utils()->GetProcessFilePath(processId, procName.c_str(), path);
  if (!path.empty()) scanner->ScanOneProcess(processId, path);

  if (scanner->IsAborted()) {
    trace.LogDebug("%s: Scanning Aborted!. Leaving", name);
    return FALSE;
  }
  return TRUE;
}

// Handles one process from start to finish: count it, check its image file, open it in
// processTrace, collect its threads, check its modules in deep mode, then let CheckPrevProcess act
// on the result and close it.
void ProcessScanner::ScanOneProcess(DWORD processId, const std::string& exePath) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  // Counted before the check, so an abort at this point leaves a process that was reported but has
  // no verdict.
  ReportProcessScanned(exePath, processId);
  if (IsAborted()) return;

  processTrace.Reset();
  DWORD threatId = 0;
  // The check fills processTrace itself, so a hit only needs the scanner, the process id and the
  // threat id added before it is filed.
  if (scanningUtils->IsFileThreat({.path = exePath.c_str()}, &threatId, &processTrace) && threatId != 0) {
    processTrace.scanner = this;  // the found count goes to this pass
    processTrace.processId = processId;
    processTrace.threatId = threatId;
    std::string key;
    processTrace.BuildTraceKey(key);
    trace.LogDebug("%s: found file threat with key %s", name, key);
    threatSink->AddThreatTrace(threatId, processTrace, this);
  } else {
    // Clears an id left behind by a check that returned false, since the value is stored in the
    // reopened trace below and would mark the process as infected.
    threatId = 0;
  }
  // A hit on the file has been filed by now; without an id there is no process whose threads or
  // modules could be looked at.
  if (processId == 0) {
    trace.LogDebug("%s: Null process ID", name);
    processTrace.Reset();
    return;
  }
  // The image check rebuilt the trace; open the process on it, keeping its verdict.
  processTrace.scanner = this;
  processTrace.Init(exePath.c_str(), processId, false);
  processTrace.threatId = threatId;
  // The next module reported will be taken as the process's own image, so a hit on it counts
  // against the process and not against a module.
  imagePending_ = true;
  // Threads are collected on this route only. On the toolhelp route the map stays empty, so no
  // thread is matched to a module or examined later.
  if (NtRoute()) {
    std::map<DWORD, std::uintptr_t> starts;
    NtDllUtils::GetProcThreadsSA(processId, starts);
    for (const auto& [threadId, start] : starts) {
      auto item = std::make_unique<ProcessItemEntry>();
      // Start addresses are kept in 32 bits; a larger value is cut to its low half.
      item->startAddress = static_cast<std::uint32_t>(start);
      processTrace.threads[threadId] = std::move(item);
    }
  }
  if (deep) ScanProcessModules(processId);
  // Despite the name this closes the process just scanned. It needs the threads and modules
  // gathered above, so it cannot move further up.
  CheckPrevProcess();
  // Tells the engine's walk that this process has been counted and its image checked, so that it
  // is not reported or filed a second time.
  openedInOwnPass_.insert(processId);
}

// The key joins path and process id, so two running copies of one program are reported as separate
// items.
void ProcessScanner::ReportProcessScanned(const std::string& path, DWORD processId) {
  std::string key;
  ProcessTrace::BuildTraceKey(path.c_str(), processId, key);
  CountAndReport(trace_kinds::kProcess, key);
}

void ProcessScanner::ReportModuleScanned(const std::string& path, DWORD processId) {
  std::string key;
  // The key includes that of the owning process, so processTrace has to be open on it before a
  // module is reported.
  ModuleTrace::BuildTraceKey(processId, processTrace.key.c_str(), path.c_str(), key);
  CountAndReport(trace_kinds::kModule, key);
}

// Raises the scanned counter of this kind and reads both counters back afterwards, so the item
// being reported is included in its own total. Without statistics the report still goes out, with
// zeros.
void ProcessScanner::CountAndReport(const TraceKindInfo& kind, const std::string& key) {
  std::uint32_t scanned = 0;
  std::uint32_t found = 0;
  if (scannerStats != nullptr) {
    const auto counter = static_cast<std::size_t>(kind.counterIndex);
    scannerStats->IncTracesScanned(counter);
    scanned = scannerStats->GetTracesScanned(counter);
    found = scannerStats->GetTracesFound(counter);
  }
  ReportScannedItem(kind.kind, key, scanned, found);
}

void ProcessScanner::ScanProcessModules(DWORD processId) {
  DuviroDigineUtils* utils = Utils();
  if (NtRoute()) {
    ProcessUtils::EnumProcessesModules_NTApi(processId, &ProcessScanner::ScanProcessModulesCallback,
                                             utils->pFnEnumProcessModules, utils->pFnGetModuleFileNameEx,
                                             utils->pFnGetModuleInformation, this);
  } else {
    ProcessUtils::EnumProcessesModules_ToolHelp(processId, &ProcessScanner::ScanProcessModulesCallback,
                                                utils->pFnCreateToolhelp32Snapshot, utils->pFnModule32First,
                                                utils->pFnModule32Next, this);
  }
}

// Checks one module in up to three steps, each tried only when the one before gave no verdict: the
// file on disk, the file read through the rootkit engine, and the image in the process's memory.
BOOL ProcessScanner::ScanProcessModulesCallback(DWORD processId, const void* entry, void* context) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  auto* scanner = static_cast<ProcessScanner*>(context);
  if (scanner == nullptr || entry == nullptr) return FALSE;
  if (scanner->IsAborted()) {
    trace.LogMessage("%s: Scaning is aborted!", name);
    return FALSE;
  }
  // The engine's own modules are passed over one by one; returning TRUE lets the enumeration run
  // to its end.
  if (processId == scanner->ownProcessId) return TRUE;
  std::string modulePath;
  std::uintptr_t base = 0;
  DWORD size = 0;
  std::uintptr_t entryPoint = 0;
  if (scanner->NtRoute()) {
    const auto* record = static_cast<const ModuleInfoRecord*>(entry);
    if (record->path != nullptr) modulePath = record->path;
    base = reinterpret_cast<std::uintptr_t>(record->base);
    size = record->size;
    entryPoint = reinterpret_cast<std::uintptr_t>(record->entryPoint);
  } else {
    const auto* module = static_cast<const MODULEENTRY32W*>(entry);
    modulePath = FromWide(module->szExePath, MAX_PATH);
    base = reinterpret_cast<std::uintptr_t>(module->modBaseAddr);
    size = module->modBaseSize;
  }
  if (modulePath.empty()) return TRUE;

  // Reported under the path the system gave, before it is resolved, so a module whose file cannot
  // be found still counts as scanned.
  scanner->ReportModuleScanned(modulePath, processId);
  std::string path = ExistingFullPath(modulePath);
  if (path.empty()) {
    // Module paths may come in a form that does not open directly, so a resolved form is tried
    // before the module is given up.
    scanner->Utils()->ResolvePathEx(modulePath.c_str(), path);
    if (path.empty() || !FileUtils::CheckFileExistsStr(path)) {
      // The first module has gone by even though it could not be examined. Left set, the flag
      // would make the next library stand for the process's image.
      scanner->imagePending_ = false;
      return TRUE;
    }
  }

  ModuleTrace moduleTrace;
  DWORD threatId = 0;
  int errorCode = 0;
  int source = kSourceFile;
  // A hit marked optionalScan 1 does not count as detected. Its id may remain in threatId, but the
  // steps below overwrite it before it is used.
  bool detected =
      scanner->scanningUtils->IsFileThreat({.path = path.c_str(), .errorCode = &errorCode}, &threatId, &moduleTrace) &&
      threatId != 0 && moduleTrace.optionalScan != 1;
  std::uint32_t detectionType = detected ? moduleTrace.detectionType : 0;
  // Kept apart from detected because the engine can settle a file without calling it a threat; a
  // settled file needs no memory check.
  bool verdict = detected;
  if (!detected && errorCode != 0) {
    trace.LogDebug("%s: ec=%d. filePath=%s", name, errorCode, path);
    // The file could not be examined: the rootkit engine may read what is kept from us.
    if (scanner->EngineInUse()) {
      // Runs only when the file check reported an error, not when it read the file and found
      // nothing.
      DetectionResult detection;
      std::int16_t optionalScan = 0;
      RootkitObject object;
      object.entry = scanner->reEntry;
      object.reHandle = scanner->reHandle;
      object.processId = processId;
      object.path = path.c_str();
      object.baseAddress = reinterpret_cast<const void*>(base);
      object.size = size;
      // The same size limits from the options are handed to the engine, so a file is not judged by
      // other bounds merely because it was read another way.
      object.minSize = static_cast<DWORD>(scanner->options->minCheckFileLen);
      object.maxSize = static_cast<DWORD>(scanner->options->maxCheckFileLen);
      object.unlockLockedFile = true;
      detected = scanner->Utils()->IsRootkitThreat(object, &detection, &optionalScan);
      threatId = detected ? detection.threatId : 0;
      detectionType = static_cast<std::uint32_t>(detection.detectionType);
      // A nonzero disposition without a threat gives verdict true and detected false: the module
      // is cleared of the memory check and nothing is filed.
      verdict = detected || detection.dispositionKind != 0;
      source = kSourceRootkit;
    }
  }
  if (!verdict) {
    // Looks at the loaded image, which can differ from its file. The result is the threat id
    // itself, with zero for no threat.
    threatId = scanner->Utils()->IsProcessModuleThreat({.path = path.c_str(),
                                                        .processId = processId,
                                                        .baseAddress = reinterpret_cast<const void*>(base),
                                                        .size = size,
                                                        .entry = scanner->reEntry,
                                                        .reHandle = scanner->reHandle,
                                                        .isProcessImage = scanner->imagePending_});
    detected = threatId != 0;
    source = kSourceMemory;
  }
  if (detected) {
    // The hidden flag and the checksum are not given here: the module came from the system's own
    // list, and the checksum is passed on only by the engine's walk.
    scanner->ChargeModule({.threatId = threatId,
                           .detectionType = detectionType,
                           .processId = processId,
                           .path = path,
                           .base = base,
                           .size = size,
                           .entryPoint = entryPoint,
                           .source = source});
  }
  // Cleared with or without a hit: the image is one module at most, and those after it are charged
  // on their own.
  scanner->imagePending_ = false;
  return scanner->IsAborted() ? FALSE : TRUE;
}

// Decides who answers for a hit: the process while its image is pending, otherwise the module.
void ProcessScanner::ChargeModule(const DetectedModule& module) {
  if (imagePending_) {
    // Charged to the process: its own image is the first module.
    if (processTrace.threatId == 0) {
      // If the image file was already found to be a threat, the process keeps that id and this hit
      // is not filed again. Otherwise the id is stored here, and KillOpenProcess later reads it to
      // treat the process as infected.
      processTrace.threatId = module.threatId;
      if (module.source == kSourceMemory) processTrace.isMemoryModule = true;
      threatSink->AddThreatTrace(module.threatId, processTrace, this);
    }
  } else {
    AddModuleTrace(module);
  }
  imagePending_ = false;
}

// Files a trace for the module and keeps an entry in processTrace.modules with the threads that
// start inside it; CheckPrevProcess uses that entry to suspend them.
void ProcessScanner::AddModuleTrace(const DetectedModule& module) {
  const char* name = HW_LOG_NAME;
  // The names bind to the members of DetectedModule by position, not by name. Reordering its
  // fields would shift the values here without a compile error wherever the types still fit.
  const auto& [threatId, detectionType, processId, path, base, size, entryPoint, hidden, source, crc] = module;
  ScopeTrace trace(name);
  ModuleTrace moduleTrace;
  moduleTrace.scanner = this;
  if (!moduleTrace.Init({.processId = processId,
                         .processPath = processTrace.key.c_str(),
                         .modulePath = path.c_str(),
                         .base = static_cast<std::uint32_t>(base),
                         .imageSize = size,
                         .entryPoint = static_cast<std::uint32_t>(entryPoint),
                         .crc = crc})) {
    return;
  }
  moduleTrace.threatId = threatId;
  moduleTrace.detectionType = detectionType;
  moduleTrace.hidden = hidden;
  moduleTrace.isMemoryModule = source == kSourceMemory;

  std::unique_ptr<ProcessModuleEntry> moduleEntry(new (std::nothrow) ProcessModuleEntry());
  // Without an entry the hit is dropped whole: the threat trace is filed further down, after the
  // entry is in place.
  if (!moduleEntry) {
    trace.LogDebug("%s: Unable to allocate memory for DMI key %s", name, path);
    return;
  }
  moduleEntry->threatId = threatId;
  moduleEntry->moduleKind = static_cast<std::int32_t>(detectionType);
  moduleEntry->modulePath = path;
  // Holds the kSource value here, telling later readers of the entry where the verdict came from.
  moduleEntry->optionalScan = source;
  for (const auto& [threadId, item] : processTrace.threads) {
    if (!item) continue;
    // With base 0x400000 and size 0x1000, a start at 0x400FFF is inside (0xFFF < 0x1000) and
    // 0x401000 is not. Testing start >= base first matters because the unsigned difference would
    // otherwise wrap for addresses below the module.
    const std::uintptr_t start = item->startAddress;
    // The module's mapped range first; the section lookup only when the size is unknown.
    const bool inside = size != 0 ? (start >= base && start - base < size)
                                  : ProcessSig::LookupAddress(processId, reinterpret_cast<const void*>(start),
                                                              reinterpret_cast<const void*>(base));
    if (!inside) continue;
    trace.LogDebug("%s: Found thread tid=%lu ep=%X mod=%s", name, threadId, reinterpret_cast<const void*>(start), path);
    moduleEntry->threadIds.push_back(threadId);
  }
  // Keyed by path, so a second hit on the same path in this process replaces the first entry.
  processTrace.modules[path] = std::move(moduleEntry);
  threatSink->AddThreatTrace(threatId, moduleTrace, this);
}

// Suspends or terminates one thread of the open process, through the engine when it is in use. A
// thread id not in the map is ignored, so threads must be collected before anything can be
// stopped.
void ProcessScanner::StopThread(DWORD threadId, bool suspend) {
  auto found = processTrace.threads.find(threadId);
  if (found == processTrace.threads.end() || !found->second) return;
  // Windows counts suspensions, so a thread that is both in a detected module and reached again is
  // not suspended twice.
  if (suspend && (found->second->suspended & kThreadSuspended) != 0) return;
  if (EngineInUse()) {
    RootkitThreadRequest request{processTrace.processId, threadId};
    std::uint32_t error = 0;
    reEntry(reHandle, suspend ? QDRE_CMD_SUSPEND_THREAD : QDRE_CMD_TERMINATE_THREAD, &request, &error);
  } else {
    NtDllUtils::SuspTermProcThread(processTrace.processId, threadId, suspend);
  }
  // The bits add up: a thread first suspended and then terminated carries both, which the last
  // loop of ScanProcessThreads tests to leave finished threads alone.
  found->second->suspended |= suspend ? kThreadSuspended : kThreadTerminated;
}

// Acts on the open process, then clears the shared state. It may be called with nothing open: the
// id is zero then, so only the clearing takes place.
void ProcessScanner::CheckPrevProcess() {
  const char* name = HW_LOG_NAME;
  // Without the suspend option the scan only reports; no thread is stopped and no process ended.
  // The engine's own process is excluded here as well.
  if (suspendThreats && processTrace.processId != 0 && processTrace.processId != ownProcessId) {
    for (const auto& [path, module] : processTrace.modules) {
      if (!module) continue;
      // Threads of detected modules are suspended before the thread scan and the kill, so they
      // cannot run on while the rest is examined.
      for (DWORD threadId : module->threadIds) StopThread(threadId, true);
      // Its threads are stopped: whatever they held the module file open with goes too.
      if (!module->threadIds.empty() && EngineInUse()) {
        DWORD error = 0;
        int apiResult = 0;
        if (!Utils()->REUnlockFile(reHandle, reEntry, module->modulePath.c_str(), &error, &apiResult)) {
          ScopeTrace trace(name);
          trace.LogDebug("%s: failed in unlocking file<%s>, err<%d>, apiRc<%d>\n", name, module->modulePath, error,
                         apiResult);
        }
      }
    }
    // Comes after the suspensions, because it also terminates the threads that were suspended
    // above, and before the kill, because it needs the process alive to read its memory.
    if (scanThreads) ScanProcessThreads(processTrace.processId);
    KillOpenProcess();
  }
  processTrace.Reset();
  // Zero is the sign for no open process, tested by ScanRootkitProcess before closing and by
  // ScanRootkitModule before accepting a module.
  processTrace.processId = 0;
  imagePending_ = false;
  shellReopened_ = false;
}

// Returns how many bytes of the page were read, zero on failure. The engine's read counts as whole
// or nothing, while the system's may report a smaller number.
std::size_t ProcessScanner::ReadPage(HANDLE process, std::uintptr_t address, unsigned char* page, std::size_t size) {
  if (EngineInUse()) {
    RootkitMemoryReadRequest request{processTrace.processId, reinterpret_cast<const void*>(address),
                                     static_cast<std::uint32_t>(size), page};
    std::uint32_t error = 0;
    return reEntry(reHandle, QDRE_CMD_READ_MEMORY, &request, &error) == QDRE_STATUS_SUCCESS ? size : 0;
  }
  std::size_t read = 0;
  // The handle is null when the process could not be opened; that ends as zero bytes, like a
  // failed read.
  if (process == nullptr ||
      !platform::ReadProcessMemory(process, reinterpret_cast<const void*>(address), page, size, &read)) {
    return 0;
  }
  return read;
}

// Reads the page around each thread's start address and has the core judge it. Threads with a hit
// are suspended first, and all suspended ones are terminated together at the end.
void ProcessScanner::ScanProcessThreads(DWORD processId) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  // The system's page size and the bounds of the application address space.
  constexpr DWORD kPageSize = 0x1000;
  // Both bounds are exclusive and tested on the aligned page. A start at 0x1000C aligns to 0x10000
  // and is skipped; one at 0x7FFEF800 aligns to 0x7FFEF000 and is read.
  constexpr std::uintptr_t kLowestAddress = 0x10000;
  constexpr std::uintptr_t kHighestAddress = 0x7FFEFFFF;
  std::unique_ptr<unsigned char[]> page(new (std::nothrow) unsigned char[kPageSize]);
  if (!page) {
    trace.LogError("%s: unable to alloc memory size=%X", name, kPageSize);
    return;
  }
  LurcaInterface* core = GetLurcaInterface();
  // No handle is opened when the engine is in use, as ReadPage then goes by process id.
  platform::UniqueHandle process(EngineInUse() ? nullptr : platform::OpenProcess(PROCESS_VM_READ, FALSE, processId));
  for (const auto& [threadId, item] : processTrace.threads) {
    // A suspended thread has already been condemned by its module, so its page is not read; the
    // loop at the end deals with it.
    if (!item || (item->suspended & kThreadSuspended) != 0) continue;
    // Rounds down to the start of the page: 0x00401234 becomes 0x00401000, so the code just before
    // the entry is seen too.
    const std::uintptr_t address = DuviroDigineUtils::AlignDown(item->startAddress, kPageSize);
    if (address <= kLowestAddress || address >= kHighestAddress) continue;
    const std::size_t read = ReadPage(process.get(), address, page.get(), kPageSize);
    if (read == 0) {
      trace.LogDebug("%s: unable to dump memory addr=%X size=%X, pid=%X tid=%X errCd=%X", name,
                     reinterpret_cast<const void*>(address), kPageSize, processId, threadId, platform::GetLastError());
      continue;
    }
    // Only the bytes really read are passed on, so leftovers of the previous thread's page in the
    // shared buffer are not judged. Without a core no page is judged, but threads suspended
    // earlier still end below.
    if (core != nullptr && core->DetectThreatInTraceBuf(20, page.get(), static_cast<std::uint32_t>(read), nullptr,
                                                        processTrace.key) != 0) {
      // Changes the entry in place and adds none, so the loop over the same map is not disturbed.
      StopThread(threadId, true);
    }
  }
  process.reset();
  // Every suspended thread, also those starting in a detected module, ends here.
  for (const auto& [threadId, item] : processTrace.threads) {
    // Leaves out threads that were never suspended and those already terminated.
    if (!item || (item->suspended & kThreadSuspended) == 0 || (item->suspended & kThreadTerminated) != 0) continue;
    StopThread(threadId, false);
  }
}

// Ends the open process in two cases: it is itself infected and not a false positive, or it is a
// RUNDLL32.exe holding a detected module. In other programs a detected module alone does not cost
// the process.
void ProcessScanner::KillOpenProcess() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  DuviroDigineUtils* utils = Utils();
  const DWORD processId = processTrace.processId;
  const bool rundll =
      !processTrace.modules.empty() && platform::EqualsNoCase(FileNameOf(processTrace.key), "RUNDLL32.exe");
  const bool infected = processTrace.threatId != 0 && !processTrace.IsFalsePositive(utils);
  if (!rundll && !infected) return;
  // Never the engine's own process or one the system cannot run without: the approval
  // refuses them, and the rootkit engine, which ends what the system cannot see, is held
  // to the same.
  const bool protectedProcess = processId == ownProcessId || ProcessUtils::IsSystemProcessId(processId) ||
                                utils->IsCriticalSystemImage(processTrace.key);
  BOOL killed = FALSE;
  if (infected) {
    // The image is registered before the kill, because the approval callback is handed these same
    // utils when it decides.
    utils->AddKillableImage(processTrace.key.c_str());
    killed = KillProcessTree(processId, {.killChildren = true, .approve = &KillProcessCallback, .context = utils});
  } else {
    // A host of a detected module: its image is clean, so only the process goes.
    if (protectedProcess) return;
    // No approval callback is passed, so the protected-process test just above is what keeps
    // essential processes out of this branch. Child processes are not requested either.
    killed = KillProcessTree(processId, {});
  }
  // A hidden process is out of the system's reach: its approval cannot see the image and
  // the tree walk reports success for what it left alone. The engine ends it.
  if ((!killed || processTrace.hidden) && !protectedProcess && EngineInUse()) {
    std::uint32_t pid = processId;
    // The earlier result is kept when the engine fails: for a hidden process the tree walk may
    // have returned TRUE, and a failed command here does not turn that into an error.
    killed = reEntry(reHandle, QDRE_CMD_KILL_PROCESS, &pid, nullptr) == QDRE_STATUS_SUCCESS || killed;
  }
  if (!killed) {
    trace.LogError("%s: Failed to kill process, pid<%d>, filePath<%s>, errorCode=%d", name, processId, processTrace.key,
                   platform::GetLastError());
  }
}

// ---------------------------------------------------------------------------------------
// The rootkit engine's walk.

std::int32_t ProcessScanner::ScanProcessesAndRootkits() {
  ScopeTrace trace(HW_LOG_NAME);
  bool hookIAT = false;
  bool codeRing3 = false;
  // Hooks are asked for only in deep mode; otherwise both flags stay false whatever the options
  // say.
  if (deep) {
    options->GetOption(QDFW_SCAN_HOOK_IAT, &hookIAT);
    options->GetOption(QDFW_SCAN_CODE_SECTION_RING3, &codeRing3);
  }
  // Cleared so that an id passed over in an earlier walk does not silence messages about modules
  // in this one.
  skippedProcessId_ = 0;
  // The values are given by position, ending with the callback and the scanner it gets back as
  // context; a change to the request's field order must be matched here.
  RootkitProcessWalkRequest request{1,
                                    deep ? 1u : 0u,
                                    hookIAT ? 1u : 0u,
                                    codeRing3 ? 1u : 0u,
                                    deep ? 5u : 0u,
                                    &ProcessScanner::RootkitProcessScanCallback,
                                    this};
  const std::int32_t status = reEntry(reHandle, QDRE_CMD_PROCESS_WALK, &request, nullptr);
  if (status != QDRE_STATUS_SUCCESS) trace.LogWarning("Process scanning returned status=%d\n", status);
  // The process still open when the walk ends is finished like the others.
  CheckPrevProcess();
  // A stopped walk counts as aborted. Any other failure has been logged and the stage still ends
  // as a success, as the ordinary passes ran to their end before this walk.
  if (status == QDRE_STATUS_STOPPED) return kScanAborted;
  return status == QDRE_STATUS_SUCCESS && IsAborted() ? kScanAborted : kScanSuccess;
}

// Sorts the engine's items to their handlers. Modules are matched to the process opened last, so
// the walk has to report a process before its modules; unknown item types are ignored.
std::int32_t ProcessScanner::RootkitProcessScanCallback(std::int32_t itemType, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  auto* scanner = static_cast<ProcessScanner*>(context);
  if (item == nullptr || scanner == nullptr) {
    ScopeTrace trace(name);
    trace.LogError("%s: bad input params", name);
    return QDRE_WALK_STOP;
  }
  if (scanner->IsAborted()) return QDRE_WALK_STOP;
  switch (itemType) {
    case QDRE_ITEM_PROCESS: scanner->ScanRootkitProcess(*static_cast<const RootkitProcessItem*>(item)); break;
    case QDRE_ITEM_MODULE: scanner->ScanRootkitModule(*static_cast<const RootkitModuleItem*>(item)); break;
    case QDRE_ITEM_HOOK_IAT:
    // The handler's own return value is not used; whether the walk goes on is decided by the abort
    // test at the end.
    case QDRE_ITEM_HOOK_CODE_RING3: scanner->ScanRootkitUserHook(itemType, item); break;
    default: break;
  }
  return scanner->IsAborted() ? QDRE_WALK_STOP : QDRE_WALK_CONTINUE;
}

// Opens the reported process in processTrace and leaves it open, unlike ScanOneProcess, because
// its modules arrive in later callbacks. It is closed when the next process comes or the walk
// ends.
void ProcessScanner::ScanRootkitProcess(const RootkitProcessItem& item) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  const DWORD processId = item.processId;
  if (processId != 0 && processId == processTrace.processId) return;  // the open process, reported again
  // The limit is the number of 16-bit units in the field, not its size in bytes.
  const std::string path = FromWide(item.imagePath, sizeof item.imagePath / sizeof item.imagePath[0]);
  if (processId < kFirstUserProcessId || path.empty() || processId == ownProcessId) {
    // Remembered so that the modules that follow for this process are dropped quietly instead of
    // being logged as out of order.
    skippedProcessId_ = processId;
    return;
  }
  skippedProcessId_ = 0;
  const bool hidden = item.hidden != 0;
  // A process checked in the ordinary passes (the shell among them) is reopened here only
  // for what those could not see (hidden modules, hooks, threads for the engine).
  const bool shell = openedInOwnPass_.count(processId) != 0;
  if (!shell) {
    ReportProcessScanned(path, processId);
    if (IsAborted()) return;
  }
  // Must precede Init and the flags below: it acts on the previous process and resets
  // processTrace, imagePending_ and shellReopened_.
  if (processTrace.processId != 0) CheckPrevProcess();

  processTrace.scanner = this;
  processTrace.Init(path.c_str(), processId, hidden);
  // For a process seen before, the image is already judged, so a module hit now belongs to the
  // module and not to the process.
  imagePending_ = !shell;
  // Makes ScanRootkitModule skip the modules that are not hidden. It applies to every process of
  // the ordinary passes, not just the desktop shell.
  shellReopened_ = shell;
  if (!shell) {
    QdfwCRC8 crc{};
    DetectionResult detection;
    // Lets the check write the checksum into the local variable; it is copied to the trace only
    // after a hit.
    detection.crc8 = &crc;
    std::int16_t optionalScan = 0;
    RootkitObject object;
    object.entry = reEntry;
    object.reHandle = reHandle;
    object.processId = processId;
    object.path = path.c_str();
    object.minSize = static_cast<DWORD>(options->minCheckFileLen);
    object.maxSize = static_cast<DWORD>(options->maxCheckFileLen);
    if (Utils()->IsRootkitThreat(object, &detection, &optionalScan)) {
      processTrace.crc8 = crc;
      processTrace.detectionType = static_cast<std::uint32_t>(detection.detectionType);
      processTrace.threatId = detection.threatId;
      trace.LogDebug("%s: found file threat with key %s", name, processTrace.key);
      threatSink->AddThreatTrace(detection.threatId, processTrace, this);
    }
  }
  // Also done for a reopened process, whose earlier thread list was cleared when it was closed.
  AddProcessThreads(item);
}

// Fills the thread map from the engine's list, taking the place that GetProcThreadsSA has in the
// ordinary pass.
void ProcessScanner::AddProcessThreads(const RootkitProcessItem& item) {
  if (item.threads == nullptr) return;
  for (std::uint32_t i = 0; i < item.threadCount; ++i) {
    RootkitThreadEntry entry = item.threads[i];
    RootkitThreadStartAddress start{};
    // A thread whose start address cannot be had is left out, and so can be neither matched to a
    // module nor stopped.
    if (reEntry(reHandle, QDRE_CMD_THREAD_START_ADDRESS, &entry, &start) != QDRE_STATUS_SUCCESS) continue;
    auto thread = std::make_unique<ProcessItemEntry>();
    // The Win32 start address is preferred, as the other one may lie in system start-up code
    // shared by many threads; zero means it is not known.
    thread->startAddress = start.win32StartAddress != 0 ? start.win32StartAddress : start.startAddress;
    processTrace.threads[entry.threadId] = std::move(thread);
  }
}

// Checks a module of the open process through the engine, first as a file and then in memory.
// Modules that do not belong to the open process are refused, since their hits would be charged to
// the wrong one.
void ProcessScanner::ScanRootkitModule(const RootkitModuleItem& item) {
  const char* name = HW_LOG_NAME;
  const DWORD owner = item.process != nullptr ? item.process->processId : 0;
  if (item.process == nullptr || processTrace.processId == 0 || owner != processTrace.processId) {
    if (item.process != nullptr && owner == skippedProcessId_) return;  // its process was passed over
    ScopeTrace trace(name);
    trace.LogError("%s: null module passed or bad state!", name);
    return;
  }
  const bool hidden = item.hidden != 0;
  // Comes before the report, so modules already counted in the ordinary pass are not counted
  // again.
  if (shellReopened_ && !hidden) return;  // checked in the shell's own pass
  const std::string path = FromWide(item.modulePath, sizeof item.modulePath / sizeof item.modulePath[0]);
  if (path.empty()) return;
  ReportModuleScanned(path, owner);
  if (IsAborted()) return;

  const void* base = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(item.imageBase));
  QdfwCRC8 crc{};
  DetectionResult detection;
  detection.crc8 = &crc;
  std::int16_t optionalScan = 0;
  DWORD threatId = 0;
  int source = kSourceRootkit;
  RootkitObject object;
  object.entry = reEntry;
  object.reHandle = reHandle;
  object.processId = owner;
  object.path = path.c_str();
  object.baseAddress = base;
  object.size = item.imageSize;
  object.minSize = static_cast<DWORD>(options->minCheckFileLen);
  object.maxSize = static_cast<DWORD>(options->maxCheckFileLen);
  object.unlockLockedFile = true;
  // Three outcomes: a threat takes the id found; a nonzero disposition without a threat leaves the
  // id at zero and skips the memory check; neither leads on to the loaded image.
  if (Utils()->IsRootkitThreat(object, &detection, &optionalScan)) {
    threatId = detection.threatId;
  } else if (detection.dispositionKind == 0) {
    threatId = Utils()->IsProcessModuleThreat({.path = path.c_str(),
                                               .processId = owner,
                                               .baseAddress = base,
                                               .size = item.imageSize,
                                               .entry = reEntry,
                                               .reHandle = reHandle,
                                               .isProcessImage = imagePending_});
    source = kSourceMemory;
  }
  if (threatId != 0) {
    // The checksum goes along only if the engine's file check gave the verdict; for a hit in
    // memory it would not describe what was found.
    ChargeModule({.threatId = threatId,
                  .detectionType = static_cast<std::uint32_t>(detection.detectionType),
                  .processId = owner,
                  .path = path,
                  .base = item.imageBase,
                  .size = item.imageSize,
                  .entryPoint = item.entryPoint,
                  .hidden = hidden,
                  .source = source,
                  .crc = source == kSourceRootkit ? &crc : nullptr});
  }
  // Needed for modules without a hit, as ChargeModule clears the flag only when it is called.
  imagePending_ = false;
}

// Turns the engine's item type into the trace kind and leaves the check to RootkitScanner, passing
// this scanner along. A type outside the two is logged and the walk continues.
std::int32_t ProcessScanner::ScanRootkitUserHook(std::int32_t itemType, void* item) {
  const char* name = HW_LOG_NAME;
  const TraceKindInfo* kind = itemType == QDRE_ITEM_HOOK_IAT          ? &trace_kinds::kHookIAT
                              : itemType == QDRE_ITEM_HOOK_CODE_RING3 ? &trace_kinds::kHookCodeSectionRing3
                                                                      : nullptr;
  if (kind == nullptr) {
    ScopeTrace trace(name);
    trace.LogError("%s: bad item type <%d>", name, itemType);
    return QDRE_WALK_CONTINUE;
  }
  // Both hook types are read through RootkitHookItem to get the process id, so their records must
  // begin with that common part.
  const DWORD processId = static_cast<const RootkitHookItem*>(item)->processId;
  return RootkitScanner::ScanHookItem(*this, *kind, itemType, item, processId);
}
