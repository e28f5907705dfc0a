/*
 * Owns the parts of one engine context and runs its scans. InitializeDuviroDigine builds the parts
 * and must succeed first; the option setters then prepare a scan, and Scan resets the previous
 * run, makes fresh scanners and runs them in slot order. Scanners, results and cleaner come from a
 * table of functions shared by the process under a mutex, so a host can replace them. The scanning
 * and cleaning flags decide which error list receives engine events. Changes to the ignored
 * threats also rewrite the boot white list.
 */
#include "engine/api/DuviroDigineManager.h"

#include <mutex>
#include <new>

#include "engine/api/ContextCleaner.h"
#include "engine/api/ContextResults.h"
#include "engine/cleaner/BootWhiteList.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SystemData.h"
#include "engine/results/DuviroDigineResults.h"
#include "engine/results/ScanErrors.h"
#include "engine/scanners/ScannerFactory.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"

namespace {

// Built on first use, which C++ makes thread-safe, so it also works when called during static
// initialization elsewhere.
std::mutex& PartsMutex() {
  static std::mutex mutex;
  return mutex;
}
// The parts this library builds; a host or test may install others.
EngineContextParts& Parts() {
  // Filled with the defaults on first use. Callers hold PartsMutex, because the returned reference
  // is to the shared table itself.
  static EngineContextParts parts = [] {
    EngineContextParts made{&MakeScanner, &MakeScanningUtils, &DisposeScanningUtils};
    made.makeResults = &MakeContextResults;
    made.makeCleaner = &MakeContextCleaner;
    made.addThreatCategoryAction = &CleanerOptions::AddThreatCategoryAction;
    made.clearThreatCategoryActions = &CleanerOptions::ClearThreatCategoryActions;
    made.getThreatCategoryAction = &CleanerOptions::GetThreatCategoryAction;
    return made;
  }();
  return parts;
}
// Atomic, so a writer can be installed while another thread loads the pointer. The writer is not
// owned here and must outlive any write in progress.
std::atomic<BootWhiteListFileWriter*> gWhiteListWriter{&GetNextBootWhiteListFile()};

// Indexed by scanner type, so the order must follow the type numbers: type 2 is logged as "File
// Scanner".
constexpr const char* kScannerNames[kScannerTypeCount] = {"rootkit Scanner", "Process Scanner", "File Scanner",
                                                          "Registry Scanner", "Cookie Scanner"};

}  // namespace

// Replaces the whole table: a slot left unset becomes null. To change one slot, start from
// GetEngineContextParts and alter the copy.
void SetEngineContextParts(const EngineContextParts& parts) {
  std::lock_guard lock(PartsMutex());
  Parts() = parts;
}

// Returns a copy, so the functions in it are called after the lock is released and may themselves
// use these two calls.
EngineContextParts GetEngineContextParts() {
  std::lock_guard lock(PartsMutex());
  return Parts();
}

void SetBootWhiteListFileWriter(BootWhiteListFileWriter* writer) { gWhiteListWriter.store(writer); }

DuviroDigineManager::DuviroDigineManager() = default;

// Needed because the scanners and the scanning utilities are raw pointers, which the member
// destructors would not free.
DuviroDigineManager::~DuviroDigineManager() { Dispose(); }

// Allocates the parts first and connects them afterwards, since documents_ takes pointers to seven
// of them. It ends either with everything ready or, after any failure or exception, with Dispose
// called and false returned.
bool DuviroDigineManager::InitializeDuviroDigine() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  bool ok = false;
  try {
    systemData_ = std::make_unique<SystemData>();
    utils_ = std::make_unique<DuviroDigineUtils>();
    utils_->Init();
    scannerStats_ = std::make_unique<ScannerStatsSummary>();
    scannerStats_->Reset();
    cleanerStats_ = std::make_unique<CleanerStatsSummary>();
    scannerOptions_ = std::make_unique<ScannerOptions>();
    scanErrors_ = std::make_unique<ScanErrors>();
    // Kept apart from scanErrors_, so that RecordEngineEvent can file events of a clean separately
    // from those of a scan.
    cleanErrors_ = std::make_unique<ScanErrors>();
    detectedThreats_ = std::make_unique<DetectedThreats>();
    documents_ = std::make_unique<DuviroDigineResults>();
    if (!CheckDuviroDigineInitialized()) {
      // Evaluated left to right and stopped at the first failure: systemData_ must be initialized
      // before utils_ is created from it, and documents_ comes last because it refers to the
      // others.
      platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } else if (!systemData_->Initialize() || !utils_->Create(systemData_.get()) || !scannerOptions_->Create() ||
               !documents_->Create({.detectedThreats = detectedThreats_.get(),
                                    .scannerStats = scannerStats_.get(),
                                    .cleanerStats = cleanerStats_.get(),
                                    .scannerOptions = scannerOptions_.get(),
                                    .utils = utils_.get(),
                                    .scanErrors = scanErrors_.get(),
                                    .cleanErrors = cleanErrors_.get()})) {
      trace.LogError("%s: Failed in initialization", name);
    } else if (!MakeResults()) {
      trace.LogError("%s: Failed in initialization", name);
    } else {
      scannerOptions_->SetOwner(this);
      ok = true;
    }
  } catch (...) {
    trace.LogError("%s: Caught exception\n", name);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Dispose accepts a half-built context, as it tests or resets each part on its own.
  if (!ok) Dispose();
  return ok;
}

// Tests seven parts. The threat list, the documents, the results and the cleaner are not among
// them, so a true answer says nothing about those four.
bool DuviroDigineManager::CheckDuviroDigineInitialized() {
  if (systemData_ && utils_ && scannerStats_ && cleanerStats_ && scannerOptions_ && scanErrors_ && cleanErrors_) {
    return true;
  }
  ScopeTrace trace(HW_LOG_NAME);
  // The pointers are logged in the order of the test, so a zero shows which part is absent.
  trace.LogError("%s: Threat engine not initialized. pSD=%X pTEU=%X pSS=%X pCSS=%X pSO=%X pSE=%X pCE=%X\n",
                 "DuviroDigineManager::CheckDuviroDigineInitialized", static_cast<const void*>(systemData_.get()),
                 static_cast<const void*>(utils_.get()), static_cast<const void*>(scannerStats_.get()),
                 static_cast<const void*>(cleanerStats_.get()), static_cast<const void*>(scannerOptions_.get()),
                 static_cast<const void*>(scanErrors_.get()), static_cast<const void*>(cleanErrors_.get()));
  return false;
}

void DuviroDigineManager::DeleteScanners() {
  for (Scanner*& scanner : scanners_) {
    if (scanner == nullptr) continue;
    scanner->Dispose();
    delete scanner;
    // Emptying the slot lets this run again without a double delete, and makes GetScanner answer
    // null.
    scanner = nullptr;
  }
}

// Can be called repeatedly, as the destructor does after an explicit call: each part is null after
// the first pass.
bool DuviroDigineManager::Dispose() {
  const char* name = HW_LOG_NAME;
  try {
    // The reverse of the members' declaration: what borrows a part goes before it.
    cleaner_.reset();
    results_.reset();
    history_.reset();
    cleanErrors_.reset();
    scanErrors_.reset();
    scannerOptions_.reset();
    DeleteScanners();
    documents_.reset();
    detectedThreats_.reset();
    // Uses the disposer saved when the utilities were made, not the one in the table now, which
    // may belong to a different maker.
    if (scanningUtils_ != nullptr && scanningUtilsDisposer_ != nullptr) scanningUtilsDisposer_(scanningUtils_);
    scanningUtils_ = nullptr;
    scanningUtilsDisposer_ = nullptr;
    utils_.reset();
    scannerStats_.reset();
    cleanerStats_.reset();
    systemData_.reset();
    scanning_ = false;
    cleaning_ = false;
    return true;
  } catch (...) {
    ScopeTrace trace(name);
    trace.LogError("%s: Caught Exception!!", name);
    return false;
  }
}

// Clears what the last run left: scanners, statistics, errors and results. The host's options
// survive unless resetOptions is true; InitializeScan passes false so that paths and flags set
// beforehand still apply to the scan.
bool DuviroDigineManager::ResetScanner(bool resetOptions) {
  const char* name = HW_LOG_NAME;
  if (!CheckDuviroDigineInitialized()) {
    ScopeTrace trace(name);
    trace.LogError("%s: Scan engine not yet initialized!!!!", name);
    platform::SetLastError(QDFW_ERROR_NOT_INITIALIZED);
    return false;
  }
  DeleteScanners();
  scannerStats_->Reset();
  // With ContextResults installed this also empties the detected threats.
  if (results_) results_->Reset();
  cleanerStats_->Reset();
  scanErrors_->Clear();
  cleanErrors_->Clear();
  if (resetOptions) {
    scannerOptions_->Reset();
    if (LurcaInterface* lurca = GetLurcaInterface()) lurca->SetAVEnabled(true);  // takes the section itself
  }
  scannerOptions_->SetOwner(this);
  return true;
}

// The order matters: old scanners go first, then old threats, then the scanning utilities are made
// if absent, and only then the new scanners, which are handed those utilities.
bool DuviroDigineManager::InitializeScan() {
  if (!CheckDuviroDigineInitialized()) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: Scan engine not yet initialized!!!!", "DuviroDigineManager::InitializeScan");
    platform::SetLastError(QDFW_ERROR_NOT_INITIALIZED);
    return false;
  }
  if (!ResetScanner(false)) return false;
  // Needed when no results back-end is installed, since ResetScanner then leaves the threats
  // alone.
  if (detectedThreats_ != nullptr) detectedThreats_->Clear();
  if (results_ != nullptr) results_->Cleanup();
  // The utilities are made once and stay for later scans, until Dispose.
  if (scanningUtils_ == nullptr && !InitScanningUtils()) return false;
  return CreateScanners();
}

bool DuviroDigineManager::InitScanningUtils() {
  const char* name = HW_LOG_NAME;
  const EngineContextParts parts = GetEngineContextParts();
  // Without scanning utilities in this build the scanners run without them.
  if (parts.makeScanningUtils == nullptr) return true;
  try {
    scanningUtils_ = parts.makeScanningUtils(utils_.get(), scannerOptions_.get());
    if (scanningUtils_ == nullptr) {
      ScopeTrace trace(name);
      trace.LogError("%s: ScanningUtils::Create failed\n", name);
      return false;
    }
    // Saved only after the maker succeeded, so the pointer and its disposer are set together.
    scanningUtilsDisposer_ = parts.disposeScanningUtils;
    utils_->bAllUsers = scannerOptions_->GetAllUsers();
    return true;
  } catch (...) {
    ScopeTrace trace(name);
    trace.LogError("%s: Caught exception\n", name);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// One new guid marks the whole run: the threat list and every scanner made here receive the same
// one. A failure part way leaves the earlier scanners in their slots, and the next ResetScanner or
// Dispose deletes them.
bool DuviroDigineManager::CreateScanners() {
  const char* name = HW_LOG_NAME;
  std::string guid;
  StringManipUtils::createNewGuid(guid);
  if (guid.empty()) {
    ScopeTrace trace(name);
    trace.LogError("%s: Failed to create new guid\n", name);
    return false;
  }
  if (detectedThreats_ != nullptr) detectedThreats_->SetScanGuid(guid);
  for (std::uint32_t type = 0; type < kScannerTypeCount; ++type) {
    if (!AddScanner(type, guid)) {
      ScopeTrace trace(name);
      trace.LogError("%s: Adding scanners failed\n", name);
      return false;
    }
  }
  return true;
}

// Makes one scanner, connects it to this context's parts and puts it in its slot, which then owns
// it. CreateScanners calls it for each type; ContextCleaner::Quarantine calls it for the file
// scanner alone, with a fixed text in place of a guid.
bool DuviroDigineManager::AddScanner(std::uint32_t type, const std::string& scanGuid) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  // Must come before any use of type, which indexes both kScannerNames and scanners_.
  if (type >= kScannerTypeCount) {
    trace.LogError("%s: Invalid scanner type enumeration <%u>\n", name, type);
    platform::SetLastError(QDFW_ERROR_BAD_ENUMERATION);
    return false;
  }
  try {
    const EngineContextParts parts = GetEngineContextParts();
    // A table without a maker is treated like a maker that returned null.
    Scanner* scanner = parts.makeScanner != nullptr ? parts.makeScanner(type) : nullptr;
    if (scanner == nullptr) {
      trace.LogError("%s: Unable to allocate memory for %s\n", name, kScannerNames[type]);
      platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    if (!scanner->Create()) {
      trace.LogError("%s: Scanner::Create failed\n", name);
      delete scanner;
      return false;
    }
    scanner->options = scannerOptions_.get();
    scanner->scanningUtils = scanningUtils_;
    scanner->scannerStats = scannerStats_.get();
    scanner->scanGuid = scanGuid;
    scanner->detectedThreats = detectedThreats_.get();
    scanner->threatSink = detectedThreats_.get();
    if (detectedThreats_ != nullptr) detectedThreats_->SetIdxVersion();
    // Comes after the default wiring, so a results back-end may direct the scanner elsewhere;
    // ContextResults sets the same list again.
    if (results_) results_->AttachScanner(*scanner);
    // The old scanner goes only once the new one is connected, so an earlier failure return leaves
    // the slot as it was.
    if (scanners_[type] != nullptr) {
      scanners_[type]->Dispose();
      delete scanners_[type];
    }
    scanners_[type] = scanner;
    return true;
  } catch (...) {
    trace.LogError("%s: Caught exception\n", name);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// Runs the scanners in ascending type order and returns the result of the last one run. If type 0
// succeeds and type 1 is aborted, the later types do not run and the result is kScanAborted. When
// InitializeScan fails, it returns before the flag or the start time is set.
std::int32_t DuviroDigineManager::Scan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!InitializeScan()) return kScanFailed;
  trace.LogMessage("%s: Starting scan", name);
  // From here RecordEngineEvent files this context's events under scanErrors_.
  scanning_ = true;
  scannerStats_->StampStartTime();
  std::int32_t result = kScanSuccess;
  for (std::uint32_t type = 0; type < kScannerTypeCount; ++type) {
    Scanner* scanner = scanners_[type];
    // An empty slot fails the scan instead of being skipped, so success means that every type ran.
    if (scanner == nullptr) {
      result = kScanFailed;
      platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
      trace.LogError("%s: Unexpected NULL scanning pointer, scanner type=%d", name, static_cast<int>(type));
      break;
    }
    result = scanner->Scan();
    if (result == kScanFailed) {
      trace.LogError("%s: %s scanning failed.", name, scanner->GetName());
      break;
    }
    if (result == kScanAborted) {
      trace.LogMessage("%s: %s scanning aborted, aborting!", name, scanner->GetName());
      break;
    }
  }
  // The breaks above lead here as well, so a failed or aborted scan still gets its end time and
  // has its flag cleared.
  scannerStats_->StampEndTime();
  scanning_ = false;
  trace.LogMessage("%s: Scan complete; result = %s", name, GetScanResultName(result));
  return result;
}

// Tests only the options, a narrower check than CheckDuviroDigineInitialized. Callers join it with
// &&, or return early, so that scannerOptions_ is never used while null.
bool DuviroDigineManager::RequireScannerOptions(const char* logName) {
  if (scannerOptions_ != nullptr) return true;
  ScopeTrace trace(logName);
  trace.LogError("%s: DuviroDigineManager not initialized\n", logName);
  platform::SetLastError(QDFW_ERROR_NOT_INITIALIZED);
  return false;
}

bool DuviroDigineManager::SetScanOption(QdfwScanOption option, bool value) {
  // False can mean a missing options object or an option that SetOption refused; only the first is
  // logged here.
  return RequireScannerOptions("DuviroDigineManager::SetScanOption") && scannerOptions_->SetOption(option, value);
}

bool DuviroDigineManager::GetScanOption(QdfwScanOption option, bool* value) {
  return RequireScannerOptions("DuviroDigineManager::GetScanOption") && scannerOptions_->GetOption(option, value);
}

bool DuviroDigineManager::AddPathToScan(const char* path) {
  return RequireScannerOptions("DuviroDigineManager::AddPathToScan") && scannerOptions_->AddPathToScan(path);
}

// ClearPathsToScan reports nothing back, so true means only that the options existed.
bool DuviroDigineManager::ClearPathsToScan() {
  if (!RequireScannerOptions("DuviroDigineManager::ClearPathsToScan")) return false;
  scannerOptions_->ClearPathsToScan();
  return true;
}

bool DuviroDigineManager::SetScanDescription(const char* text) {
  if (!RequireScannerOptions("DuviroDigineManager::SetScanDescription")) return false;
  scannerOptions_->SetScanDescription(text);
  return true;
}

// The ignored list is reached through static functions, not this context's options object, yet an
// initialized context is still required. The white list is written after the change so that it
// includes the new id.
bool DuviroDigineManager::AddIgnoredThreat(std::int32_t threatId) {
  if (!RequireScannerOptions("DuviroDigineManager::AddIgnoredThreat")) return false;
  if (!ScannerOptions::AddIgnoredThreat(threatId)) return false;
  WriteBootWhiteList();  // its outcome does not change the result
  return true;
}

bool DuviroDigineManager::ClearIgnoredThreats() {
  if (!RequireScannerOptions("DuviroDigineManager::ClearIgnoredThreats")) return false;
  if (!ScannerOptions::ClearIgnoredThreats()) return false;
  // Rewritten so that the file no longer carries the cleared ids; as with adding, a failed write
  // does not change the result.
  WriteBootWhiteList();
  return true;
}

bool DuviroDigineManager::SetLowRiskThreatDetection(bool enable) {
  if (!RequireScannerOptions("DuviroDigineManager::SetLowRiskThreatDetection")) return false;
  ScannerOptions::SetLowRiskThreatDetection(enable);
  return true;
}

bool DuviroDigineManager::GetLowRiskThreatDetection(bool* enabled) {
  if (!RequireScannerOptions("DuviroDigineManager::GetLowRiskThreatDetection")) return false;
  // A null pointer is accepted: the call then returns true and writes nothing.
  if (enabled != nullptr) *enabled = ScannerOptions::GetLowRiskThreatDetection();
  return true;
}

bool DuviroDigineManager::SetScanStateProgressCallback() {
  return RequireScannerOptions("DuviroDigineManager::SetScanStateProgressCallback");
}
bool DuviroDigineManager::SetScanProgressDetailCallback() {
  return RequireScannerOptions("DuviroDigineManager::SetScanProgressDetailCallback");
}
bool DuviroDigineManager::SetCleanerProgressCallback() {
  return RequireScannerOptions("DuviroDigineManager::SetCleanerProgressCallback");
}
bool DuviroDigineManager::SetQuarantineActionCallback() {
  return RequireScannerOptions("DuviroDigineManager::SetQuarantineActionCallback");
}

// Unlike AddIgnoredThreat, this passes a failed write on to the caller.
bool DuviroDigineManager::KeepBootWhiteList(const char* logName) {
  if (WriteBootWhiteList()) return true;
  // The boot-time program would go without what the user marked as safe.
  ScopeTrace(logName).LogError("%s: Failed to write the boot-time white list", logName);
  return false;
}

bool DuviroDigineManager::WriteBootWhiteList() {
  // Loaded once, so the null test and the call below use the same writer even if another is
  // installed meanwhile. Without a writer the result is false and nothing is copied.
  BootWhiteListFileWriter* writer = gWhiteListWriter.load();
  if (writer == nullptr) return false;
  // Copies taken under the section (each copy takes it); the file is written without it,
  // so a slow disk never stalls the threads that consult the lists.
  const std::vector<UserKnownMatch> entities = CopyUserKnownEntities();
  const std::vector<std::int32_t> ignored = ScannerOptions::CopyIgnoredThreats();
  return writer->Write(entities, ignored);
}

// The scan flag is tested first, so if both flags were set the event would go to the scan's list.
// With neither set, the event is dropped.
void DuviroDigineManager::RecordEngineEvent(int action, const char* item, int code) {
  // A string_view must not be built from a null pointer, so a missing item becomes an empty view.
  const std::string_view text = item != nullptr ? std::string_view(item) : std::string_view();
  if (scanning_) {
    if (scanErrors_) scanErrors_->AddError(action, text, code);
  } else if (cleaning_) {
    if (cleanErrors_) cleanErrors_->AddError(action, text, code);
  }
}
