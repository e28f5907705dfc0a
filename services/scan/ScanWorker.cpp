#include "services/scan/ScanWorker.h"

#include <malloc.h>

#include "platform/debug_output.h"
#include "services/scan/ResultsActions.h"
#include "services/scan/ScanConfiguration.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"

namespace scansvc {

namespace {

// Whoever asked for the scan, it is the machine's last one: every console shows it.
void NoteLastScan() {
  try {
    CHwApStatistics::SetLastScanPerformed();
  } catch (const CHwComError&) {
    platform::OutputDebugString("The time of the scan cannot be noted in the statistics");
  }
}

}  // namespace

ScanWorker::ScanWorker(IScanEngine& engine, IScanProfiles& profiles, IScanEvents& events, std::string programFolder)
    : engine_(engine), profiles_(profiles), events_(events), programFolder_(std::move(programFolder)) {}

ScanWorker::~ScanWorker() { Shutdown(); }

bool ScanWorker::StartScanWorker(int kind, const std::string& path, ScanRequester requester,
                                 std::optional<CustomScanChoice> chosen) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || shuttingDown_) return false;
  // The previous run has set running_ false as its last step: its thread is ending.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  suspendCount_ = 0;
  messages_.clear();
  clientDocument_.reset();
  stop_ = false;
  cancel_ = false;
  thread_ =
      std::thread(&ScanWorker::Run, this,
                  ScanKindChoice{.kind = kind, .path = path, .customSet = customSet_, .chosen = std::move(chosen)},
                  std::move(requester));
  return true;
}

bool ScanWorker::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void ScanWorker::Post(int message) {
  // A message for a run that has ended is lost, as one for an ended thread is.
  if (!running_) return;
  messages_.push_back(message);
  changed_.notify_all();
}

void ScanWorker::StopScan() {
  stop_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  // A paused run must reach its next callback to see the stop, and the client that
  // stopped it need not ever resume it: the stop lifts the pause.
  suspendCount_ = 0;
  Post(WM_STOP_WITHOUT_CLEAN);
}

void ScanWorker::PauseScan() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) ++suspendCount_;
}

void ScanWorker::ResumeScan() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (suspendCount_ > 0 && --suspendCount_ == 0) changed_.notify_all();
}

void ScanWorker::RunCleanner(std::optional<std::string> document) {
  platform::OutputDebugString("main Call is Reccd");
  std::lock_guard<std::mutex> lock(mutex_);
  clientDocument_ = std::move(document);
  cancel_ = false;
  Post(WM_RUN_CLEANER);
}

void ScanWorker::CancelClean() { cancel_ = true; }

void ScanWorker::StopScannerWithoutClean() {
  std::lock_guard<std::mutex> lock(mutex_);
  Post(WM_STOP_WITHOUT_CLEAN);
}

void ScanWorker::ReleaseClientWaits() {
  std::lock_guard<std::mutex> lock(mutex_);
  suspendCount_ = 0;
  Post(WM_STOP_WITHOUT_CLEAN);
  changed_.notify_all();
}

void ScanWorker::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
    suspendCount_ = 0;
    stop_ = true;
    cancel_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

std::optional<int> ScanWorker::WaitMessage() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !messages_.empty() || shuttingDown_; });
  if (shuttingDown_) return std::nullopt;
  const int message = messages_.front();
  messages_.pop_front();
  return message;
}

void ScanWorker::Gate() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return suspendCount_ == 0 || shuttingDown_; });
}

int ScanWorker::RunScanner(const ScanRequester& requester) {
  if (!requester.actAs) return engine_.RunScanner();
  const platform::CallerFileAccess access(*requester.actAs);
  if (!access.Active()) {
    platform::OutputDebugString("The scan cannot read as uid " + std::to_string(requester.actAs->uid) +
                                ": nothing scanned");
    return 0;
  }
  return engine_.RunScanner();
}

void ScanWorker::Run(ScanKindChoice scan, ScanRequester requester) {
  if (engine_.Open(programFolder_ + "\\Definitions", programFolder_ + "\\quarantine")) {
    Scan(std::move(scan), requester);
  } else {
    // Without an engine nothing is scanned: the client's run ends as a failed scan ends.
    platform::OutputDebugString("QdfwOpenDuviroDigine failed: nothing scanned");
    events_.NotifyScannerResultsReady(std::string());
    events_.NotifyCleanerResultsReady(std::string());
  }
  // An idle service keeps little memory.
  malloc_trim(0);
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  changed_.notify_all();
}

void ScanWorker::Scan(ScanKindChoice scan, const ScanRequester& requester) {
  const int mode = ConfigureScanByKind(engine_, profiles_, *this, scan);
  const int result = RunScanner(requester);
  if (result == 0) platform::OutputDebugString("QdfwRunScanner:QdfwRunScanner failed");
  if (result != 0) NoteLastScan();
  const std::string scannerDocument = engine_.ScannerResults();
  events_.NotifyScannerResultsReady(scannerDocument);
  if (result == 0) {
    events_.NotifyCleanerResultsReady(scannerDocument);
  } else {
    // The fixes change only what the requester could change itself.
    std::optional<platform::ActingForCaller> acting;
    if (requester.actAs) acting.emplace(*requester.actAs);
    Clean(mode, scannerDocument);
  }
  if (!engine_.Close()) platform::OutputDebugString("QdfwCloseDuviroDigine failed");
  if (postScan_) {
    if (requester.mayRunPostScan) {
      postScan_();
    } else {
      platform::OutputDebugString("The recovery after the scan is skipped: its caller may not run the recovery tools");
    }
  }
}

void ScanWorker::Clean(int mode, const std::string& scannerDocument) {
  if (mode != kCleanQuarantineAll && mode != kCleanByAdvice) {
    // Nothing to decide: the run ends as a stop without cleaning would end it.
    if (!ResultsListThreats(scannerDocument)) {
      events_.NotifyCleanerResultsReady(scannerDocument);
      return;
    }
    const std::optional<int> message = WaitMessage();
    if (message == WM_RUN_CLEANER) {
      std::optional<std::string> document;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        document = std::move(clientDocument_);
        clientDocument_.reset();
      }
      // The document names the client's files: its size is all the journal needs.
      platform::OutputDebugString(document ? "Cleaning with the client's document of " +
                                                 std::to_string(document->size()) + " bytes"
                                           : std::string("Cleaning without a document from the client"));
      CleanWith(document);
    } else {
      events_.NotifyCleanerResultsReady(scannerDocument);
    }
    return;
  }
  const std::optional<std::string> requested = SetRequestedActions(scannerDocument, mode);
  if (!requested) {
    platform::OutputDebugString("The results library could not read the scanner results: nothing cleaned");
    events_.NotifyCleanerResultsReady(scannerDocument);
    return;
  }
  CleanWith(requested);
}

void ScanWorker::CleanWith(const std::optional<std::string>& document) {
  cleaned_.clear();
  if (!engine_.RunCleaner(document)) platform::OutputDebugString("QdfwRunCleaner: QdfwRunCleaner is failed");
  const std::optional<std::string> cleaned = engine_.CleanerResults();
  if (!cleaned) platform::OutputDebugString("QdfwGetCleanerResults: unable to get the cleaner resulst");
  events_.NotifyCleanerResultsReady(cleaned.value_or(""));
}

void ScanWorker::OnStage(int stage) {
  Gate();
  platform::OutputDebugString("State " + std::to_string(stage));
}

bool ScanWorker::OnItem(int stage, std::string_view threatName, std::string_view item, std::string_view category,
                        int threatId) {
  Gate();
  events_.NotifyCurrentScanItem(stage, std::string(item));
  if (threatId != 0) {
    ThreatRating rating;
    if (!engine_.QueryThreatRating(threatId, rating))
      platform::OutputDebugString("QdfwQueryThreatData failed for threat " + std::to_string(threatId));
    events_.NotifyThreatDetected({.threatName = std::string(threatName),
                                  .item = std::string(item),
                                  .category = std::string(category),
                                  .threatId = threatId,
                                  .riskLevel = rating.level,
                                  .adviseType = rating.adviseType});
  }
  return !stop_;
}

bool ScanWorker::OnClean(std::string_view item) {
  Gate();
  cleaned_.emplace_back(item);
  events_.NotifyCurrentClean(std::string(item));
  return !cancel_;
}

void ScanWorker::OnQuarantine(std::string_view text, int action, bool succeeded) {
  Gate();
  platform::OutputDebugString(text);
  events_.NotifyQurantinedItem(std::string(text));
  // The engine names a threat's objects as it cleans them, then its quarantine.
  events_.NoteQuarantineAction(std::string(text), action, succeeded, cleaned_);
  cleaned_.clear();
}

}  // namespace scansvc
