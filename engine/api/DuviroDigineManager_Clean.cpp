// The engine context's clean run, results and quarantine getters, single-object
// quarantines, core-request guard, boot-time registration and file encryption.
#include <new>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/common/EncDecUtils.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/results/ScanErrors.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/StatsSummary.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"

namespace {

// Takes a format line with exactly one %s, which is filled with logName. The error code is set
// after the log call, so that writing the log line cannot replace the code the caller will read.
void Fail(const char* logName, DWORD code, const char* line) {
  ScopeTrace trace(logName);
  trace.LogError(line, logName);
  platform::SetLastError(code);
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

// Without a makeResults factory this still answers true and leaves results_ as it was, possibly
// null. That is why the methods below test results_ before they use it. With a factory, a null
// product is a failure.
bool DuviroDigineManager::MakeResults() {
  const EngineContextParts parts = GetEngineContextParts();
  if (parts.makeResults == nullptr) return true;
  results_.reset(parts.makeResults(*this));
  return results_ != nullptr;
}

// The cleaner is made on first use, once the context is initialised; without a cleaner in
// this build the context answers as one whose helpers could not be made.
bool DuviroDigineManager::RequireCleaner(const char* logName) {
  // Asked on each call, before the cached cleaner is looked at, so an existing cleaner is not
  // handed out while the context reports itself uninitialised.
  if (!CheckDuviroDigineInitialized()) {
    Fail(logName, QDFW_ERROR_NOT_INITIALIZED, "%s: Threat Engine is not yet initialized!!!!");
    return false;
  }
  if (cleaner_) return true;
  const EngineContextParts parts = GetEngineContextParts();
  if (parts.makeCleaner == nullptr) {
    Fail(logName, QDFW_ERROR_NOT_INITIALIZED, "%s: cleaner not initialized");
    return false;
  }
  // The cleaner gets the raw results pointer as it stands now. It is made once and then reused, so
  // results made after this point are not passed to it here.
  cleaner_.reset(parts.makeCleaner(*this, results_.get()));
  if (!cleaner_) {
    Fail(logName, 8, "%s: failed to initialize cleaner");
    return false;
  }
  return true;
}

// Brings the context to a clean start for a run: cleaner present, statistics reset, old results
// dropped, then the document loaded if there is one. A null or empty document is no error and
// means a run with no loaded results. Exceptions end here as false, so callers need only test the
// return value.
bool DuviroDigineManager::InitializeClean(const char* document) {
  const char* name = HW_LOG_NAME;
  try {
    if (!RequireCleaner(name)) return false;
    cleanerStats_->Reset();
    if (results_) results_->Cleanup();
    if (!Empty(document)) {
      ScopeTrace trace(name);
      trace.LogMessage("%s: Scan results are provided to cleaner", name);
      // The error lists are cleared only when a document is given. A quarantine of a single object
      // passes null and so leaves the errors of the last run in place.
      scanErrors_->Clear();
      cleanErrors_->Clear();
      // Reached when the build has no results factory: the cleaner can exist without results, but
      // a document then has nowhere to be loaded.
      if (!results_) {
        Fail(name, QDFW_ERROR_NOT_INITIALIZED, "%s: DuviroDigineManager not initialized\n");
        return false;
      }
      if (!results_->LoadDocument(document)) {
        trace.LogError("%s: Failed in parsing input scan results", name);
        return false;
      }
    }
    return true;
  } catch (...) {
    Fail(name, 8, "%s: Caught Exception. failed to initialize cleaner");
    return false;
  }
}

std::int32_t DuviroDigineManager::Clean(const char* document) {
  // Raised before the preparation and lowered at the single exit below. The catch-all keeps an
  // exception from leaving the method with the flag still set.
  cleaning_ = true;
  std::int32_t result = QDFW_CLEANING_FAILED;
  try {
    if (InitializeClean(document)) {
      result = cleaner_->Clean();
      // A clean that needs a reboot counts only if the boot white list could be kept as well;
      // otherwise the answer is turned into a failure.
      if (result == QDFW_CLEANING_REBOOT_NEEDED && !KeepBootWhiteList("DuviroDigineManager::Clean")) {
        result = QDFW_CLEANING_FAILED;
      }
      // Drops what the document loaded once the run is over. After an exception this line is
      // skipped, and the Cleanup in the next InitializeClean does the work.
      if (results_) results_->Cleanup();
    }
  } catch (...) {
    Fail("DuviroDigineManager::Clean", 8, "%s: Caught exception\n");
    result = QDFW_CLEANING_FAILED;
  }
  cleaning_ = false;
  return result;
}

bool DuviroDigineManager::UnquarantineThreat(const char* quarantineId, const char* restoreFolder) {
  const char* name = HW_LOG_NAME;
  if (Empty(quarantineId)) {
    Fail(name, QDFW_ERROR_BAD_INPUT, "%s: Bad value of quarantineId\n");
    return false;
  }
  // The id is checked first, so bad input is refused with its own error code and does not cause a
  // cleaner to be made.
  if (!RequireCleaner(name)) return false;
  // A null restore folder is replaced by an empty string, so the cleaner gets a real string in
  // both cases.
  return cleaner_->UnquarantineThreat(quarantineId, restoreFolder != nullptr ? restoreFolder : "");
}

bool DuviroDigineManager::DeleteThreat(const char* quarantineId) {
  const char* name = HW_LOG_NAME;
  if (Empty(quarantineId)) {
    Fail(name, QDFW_ERROR_BAD_INPUT, "%s: Bad value of quarantineId\n");
    return false;
  }
  if (!RequireCleaner(name)) return false;
  return cleaner_->DeleteThreat(quarantineId);
}

bool DuviroDigineManager::PurgeQuarantine(std::int32_t ageInDays) {
  const char* name = HW_LOG_NAME;
  // Zero is accepted and passed on; only negative ages are refused.
  if (ageInDays < 0) {
    Fail(name, QDFW_ERROR_BAD_INPUT, "%s: Bad value of age in days\n");
    return false;
  }
  if (!RequireCleaner(name)) return false;
  return cleaner_->PurgeQuarantine(ageInDays);
}

const std::string* DuviroDigineManager::GetScannerCleanerResults(const char* logName) {
  if (!results_ || !CheckDuviroDigineInitialized()) {
    Fail(logName, QDFW_ERROR_NOT_INITIALIZED, "%s: DuviroDigineManager not initialized\n");
    return nullptr;
  }
  const std::string* document = results_->ToXML();
  // A null document is logged and passed on as null. Unlike the branch above, this one sets no
  // error code itself.
  if (document == nullptr) {
    ScopeTrace trace(logName);
    trace.LogError("%s: DuviroDigineManager::ToXML returned NULL\n", logName);
  }
  return document;
}

// The returned text belongs to history_ and is valid only until the next rebuild, so a caller must
// copy it before then. A size call followed by a copy call reads the same string, so the size
// still fits even if the quarantine changed in between.
const std::string* DuviroDigineManager::GetQuarantineHistory(const char* logName, bool rebuild) {
  // A size call rebuilds; a copy call uses the text its size call built.
  if (history_ && !rebuild) return history_.get();
  // The old text goes before the new one is tried. If the rebuild fails, history_ stays empty and
  // a later copy call builds again instead of returning stale text.
  history_.reset();
  if (!RequireCleaner(logName)) return nullptr;
  auto text = std::make_unique<std::string>();
  // An empty history is treated like a failed call, so a non-null return always points to some
  // text.
  if (!cleaner_->GetQuarantineHistory(*text) || text->empty()) {
    ScopeTrace trace(logName);
    trace.LogError("%s: Failed to get quarantine history", logName);
    return nullptr;
  }
  history_ = std::move(text);
  return history_.get();
}

bool DuviroDigineManager::GetQuarantineRecord(const char* quarantineId, std::string& out, const char* logName) {
  out.clear();
  if (Empty(quarantineId)) {
    Fail(logName, QDFW_ERROR_BAD_INPUT, "%s: Bad value of quarantineId\n");
    return false;
  }
  if (!RequireCleaner(logName)) return false;
  // Starts as true so that a call that fails without touching it is logged as a general failure,
  // and only an explicit false as a missing record.
  bool found = true;
  if (!cleaner_->GetQuarantineRecord(quarantineId, out, found) || !found || out.empty()) {
    ScopeTrace trace(logName);
    if (!found) {
      trace.LogError("%s: unable to find quarantine record, quarantineId<%s>\n", logName, quarantineId);
    } else {
      trace.LogError("%s: Failed to get quarantine history", logName);
    }
    // The cleaner may have written part of a record before failing; the caller gets an empty
    // string instead.
    out.clear();
    return false;
  }
  return true;
}

// Steps through the quarantine: the caller passes the last id and gets the following one. The end
// of the list and a failure both give false with an empty next. Since next is cleared before
// previous is read, previous must not be a view into the same string.
bool DuviroDigineManager::QueryQuarantineID(std::string_view previous, std::string& next, const char* logName) {
  next.clear();
  if (!RequireCleaner(logName)) return false;
  if (!cleaner_->GetNextQuarantineID(previous, next)) {
    next.clear();
    return false;
  }
  return !next.empty();
}

// Checks the request, resets the scanner, prepares a run without a document and hands the object
// to the cleaner. Callers can judge the outcome by newId alone, because it is left filled only for
// success or reboot needed; the single-object scans do just that.
std::int32_t DuviroDigineManager::QuarantineObject(const QuarantineRequest& request, std::string& newId,
                                                   const char* logName) {
  newId.clear();
  ScopeTrace trace(logName);
  if (request.threatId == 0) {
    Fail(logName, QDFW_ERROR_BAD_INPUT, "%s: Invalid threatid(0) passed");
    return QDFW_CLEANING_FAILED;
  }
  const bool isBuffer = request.isBuffer;
  // A buffer needs a path too, as it serves as the buffer's name; only the message differs.
  if (request.path.empty()) {
    Fail(logName, QDFW_ERROR_BAD_INPUT,
         isBuffer ? "%s: Input file name NULL or empty" : "%s: Input file path NULL or empty");
    return QDFW_CLEANING_FAILED;
  }
  if (isBuffer && (request.data == nullptr || request.length == 0)) {
    Fail(logName, QDFW_ERROR_BAD_INPUT, "%s: Input buffer NULL or empty");
    return QDFW_CLEANING_FAILED;
  }
  if (!isBuffer && !FileUtils::CheckFileExists(request.path.c_str())) {
    trace.LogError("%s: File <%s> does not exist", logName, request.path);
    // The code is set directly because the message above needs the path as a second argument,
    // which Fail cannot pass.
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return QDFW_CLEANING_FAILED;
  }
  if (!ResetScanner(false)) {
    Fail(logName, QDFW_ERROR_NOT_INITIALIZED, "%s: Failed to reset scanners");
    return QDFW_CLEANING_FAILED;
  }
  if (scanningUtils_ == nullptr && !InitScanningUtils()) {
    Fail(logName, QDFW_ERROR_NOT_INITIALIZED, "%s: Failed to initialize scanner helpers");
    return QDFW_CLEANING_FAILED;
  }
  // This also discards the results held so far, so a caller that wants the results of an earlier
  // scan must fetch them before quarantining an object.
  if (!InitializeClean(nullptr)) return QDFW_CLEANING_FAILED;
  cleaning_ = true;
  std::int32_t result = QDFW_CLEANING_FAILED;
  try {
    result = cleaner_->Quarantine(request, newId);
    if (result == QDFW_CLEANING_REBOOT_NEEDED && !KeepBootWhiteList(logName)) result = QDFW_CLEANING_FAILED;
  } catch (...) {
    Fail(logName, 8, "%s: Caught an exception!");
    result = QDFW_CLEANING_FAILED;
  }
  // Stands outside the try block, so the results are cleaned up after a caught exception as well.
  if (results_) results_->Cleanup();
  cleaning_ = false;
  if (result != QDFW_CLEANING_SUCCESS && result != QDFW_CLEANING_REBOOT_NEEDED) newId.clear();
  return result;
}

bool DuviroDigineManager::AddThreatCategoryAction(const char* category, std::int32_t action) {
  const char* name = HW_LOG_NAME;
  const EngineContextParts parts = GetEngineContextParts();
  if (parts.addThreatCategoryAction == nullptr || !CheckDuviroDigineInitialized()) {
    Fail(name, QDFW_ERROR_NOT_INITIALIZED, "%s: DuviroDigineManager not initialized\n");
    return false;
  }
  if (Empty(category)) {
    Fail(name, QDFW_ERROR_BAD_INPUT, "%s: Bad value of category\n");
    return false;
  }
  // The action number is not checked here. On the reading side, ShouldReportDetection acts on the
  // values 2, 4 and 5 and lets other numbers through as reportable.
  return parts.addThreatCategoryAction(category, action);
}

bool DuviroDigineManager::ClearThreatCategoryActions() {
  const EngineContextParts parts = GetEngineContextParts();
  if (parts.clearThreatCategoryActions == nullptr || !CheckDuviroDigineInitialized()) {
    Fail("DuviroDigineManager::ClearThreatCategoryActions", QDFW_ERROR_NOT_INITIALIZED,
         "%s: DuviroDigineManager not initialized\n");
    return false;
  }
  return parts.clearThreatCategoryActions();
}

// ScanFileOrBuffer calls this first and afterwards uses the core interface and the utilities
// without null checks of its own, so both tests here have to stay.
bool DuviroDigineManager::IsValidLurcaPtrs() {
  const char* name = HW_LOG_NAME;
  if (utils_ == nullptr) {
    ScopeTrace(name).LogError("%s: engine not opened", name);
    return false;
  }
  if (GetLurcaInterface() == nullptr) {
    ScopeTrace(name).LogError("%s: lurca interface not initialized", name);
    return false;
  }
  return true;
}

namespace {

// Gathers the three preconditions of the boot-time calls. A null return means the error code has
// already been set, so the callers simply answer false. The pointer remains the property of the
// utilities object.
RebootCleanerSetup* BootSetup(DuviroDigineManager& context, const char* logName) {
  DuviroDigineUtils* utils = context.GetUtils();
  if (!context.CheckDuviroDigineInitialized() || utils == nullptr || utils->pRebootCleanerSetup == nullptr) {
    Fail(logName, QDFW_ERROR_NOT_INITIALIZED, "%s: Scan engine not yet initialized!!!!");
    return nullptr;
  }
  return utils->pRebootCleanerSetup;
}

}  // namespace

bool DuviroDigineManager::RegisterBootTimeScanner() {
  RebootCleanerSetup* setup = BootSetup(*this, "DuviroDigineManager::RegisterBootTimeScanner");
  if (setup == nullptr) return false;
  setup->OpenRebootFixesFiles();
  // The white list is kept only if the setup succeeded. The outcome is held in a local so that the
  // files opened above are closed on success and on failure alike.
  const bool registered =
      setup->SetupRebootFileSysCleaner() != FALSE && KeepBootWhiteList("DuviroDigineManager::RegisterBootTimeScanner");
  setup->CloseRebootFixesFiles();
  return registered;
}

bool DuviroDigineManager::UnRegisterBootTimeScanner() {
  RebootCleanerSetup* setup = BootSetup(*this, "DuviroDigineManager::UnRegisterBootTimeScanner");
  return setup != nullptr && setup->RemoveRebootFileSysCleaner() != FALSE;
}

// The return value says whether the question could be answered; the answer itself goes to
// *registered, which stays untouched on failure. The type and data that come with the query are
// dropped.
bool DuviroDigineManager::GetBootTimeRegistrationStatus(bool* registered) {
  const char* name = HW_LOG_NAME;
  RebootCleanerSetup* setup = BootSetup(*this, name);
  if (setup == nullptr) return false;
  if (registered == nullptr) {
    ScopeTrace(name).LogError("%s: Bad parameter value", name);
    return false;
  }
  bool found = false;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!setup->IsFileSysCleanerAlreadySetup(&found, &type, data)) return false;
  *registered = found;
  return true;
}

bool DuviroDigineManager::EncryptFile(const char* source, const char* destination) {
  const char* name = HW_LOG_NAME;
  if (Empty(source) || Empty(destination)) {
    Fail(name, QDFW_ERROR_BAD_INPUT, "%s: Bad input file path\n");
    return false;
  }
  if (!CheckDuviroDigineInitialized()) {
    Fail(name, QDFW_ERROR_NOT_INITIALIZED, "%s: Scan engine not yet initialized!!!!");
    return false;
  }
  // The scanning helpers are brought up before the cipher is requested. If they cannot be made,
  // the method answers false without setting an error code of its own.
  if (scanningUtils_ == nullptr && !InitScanningUtils()) return false;
  EncDecUtils* cipher = utils_->CreateQuarantineCipher();
  return cipher != nullptr && cipher->FileEncrypt(source, destination, false);
}
