#include "engine/threat/DetectedThreats.h"

#include <iterator>
#include <map>
#include <new>
#include <string_view>
#include <utility>

#include "engine/common/ScopeTrace.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/StatsSummary.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"

BOOL TraceFoundCallback(Scanner* scanner, ThreatTraces* entry, Trace* trace) {
  if (entry == nullptr || trace == nullptr) return TRUE;
  return Scanner::ReportThreatTraceCb(scanner, entry->GetThreatData(), *trace);
}

// ---------------------------------------------------------------------------------------
// ThreatTraces

ThreatTraces::ThreatTraces() { SetDefaults(); }

ThreatTraces::~ThreatTraces() = default;

void ThreatTraces::SetDefaults() {
  threatData_.Reset();
  traces_.clear();
  cleanerResult_ = -1;
  actionCache_ = -1;
  actionRequested_ = -1;
  quarantineId_.clear();
  refusedTraces_ = false;
}

bool ThreatTraces::Create2(std::uint32_t /*threatId*/, const ThreatData& threatData) {
  threatData_ = threatData;
  return true;
}

TraceAddition ThreatTraces::AddTrace(std::uint32_t threatId, Trace* trace, Scanner* scanner,
                                     DetectionCallback callback) {
  TraceAddition result;
  result.added = AddTrace2(threatId, trace, &result.alreadyPresent, &result.clone);
  if (result.added && callback != nullptr) callback(scanner, this, trace);
  return result;
}

bool ThreatTraces::CheckNewTrace(std::uint32_t threatId, const Trace* trace) const {
  static constexpr const char* kName = "ThreatTraces::AddTrace2";
  if (trace == nullptr) {
    ScopeTrace(kName).LogError("%s: Trace Key value<%X> is null or empty\n", kName, static_cast<const void*>(nullptr));
    return false;
  }
  if (threatId != threatData_.threatId) {
    ScopeTrace(kName).LogError("%s: input threat id<%u> and stored threat id<%u> dont match\n", kName, threatId,
                               threatData_.threatId);
    return false;
  }
  return true;
}

bool ThreatTraces::CheckKey(const TraceSortKey& key) {
  static constexpr const char* kName = "ThreatTraces::AddTrace2";
  // Empty exactly when the key is: an archive member's key, made on first use, never is.
  if (!key.empty()) return true;
  ScopeTrace(kName).LogError("%s: Trace Key value<%X> is null or empty\n", kName, key.pieces[0]);
  return false;
}

TraceAddition ThreatTraces::Keep(ArenaTrace trace, const TraceSortKey& key, bool fileInfector) {
  static constexpr const char* kName = "ThreatTraces::AddTrace2";
  Trace* kept = nullptr;
  try {
    // One held already is dropped here.
    kept = traces_.Insert(std::move(trace));
    if (kept == nullptr) return {.alreadyPresent = true};
  } catch (const std::bad_alloc&) {
    ScopeTrace(kName).LogError("%s: Failed to clone trace. traceKey<%s%s%s>\n", kName, key.pieces[0], key.pieces[1],
                               key.pieces[2]);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  if (fileInfector) threatData_.adviseType = 6;
  return {.added = true, .clone = kept};
}

bool ThreatTraces::AddTrace2(std::uint32_t threatId, Trace* trace, bool* alreadyPresent, Trace** cloneOut) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (alreadyPresent != nullptr) *alreadyPresent = false;
  if (!CheckNewTrace(threatId, trace)) return false;
  std::string scratch;
  const TraceSortKey key = trace->SortKey(scratch);
  if (!CheckKey(key)) return false;
  std::unique_ptr<Trace> clone = trace->Clone();
  if (clone == nullptr) {
    log.LogError("%s: Failed to clone trace. traceKey<%s%s%s>\n", kName, key.pieces[0], key.pieces[1], key.pieces[2]);
    return false;
  }
  const TraceAddition kept = Keep({TracePtr(std::move(clone)), nullptr}, key, trace->isFileInfector);
  if (alreadyPresent != nullptr && kept.alreadyPresent) *alreadyPresent = true;
  if (cloneOut != nullptr && kept.added) *cloneOut = kept.clone;
  return kept.added;
}

bool ThreatTraces::AddTrace2(std::uint32_t threatId, ArenaTrace trace) {
  ScopeTrace log(HW_LOG_NAME);
  if (!CheckNewTrace(threatId, trace.trace.get())) return false;
  // Made in place and never copied: the pieces are read as they were written.
  std::string scratch;
  const TraceSortKey key = trace.trace->SortKey(scratch);
  if (!CheckKey(key)) return false;
  const bool fileInfector = trace.trace->isFileInfector;
  return Keep(std::move(trace), key, fileInfector).added;
}

std::int16_t ThreatTraces::GetActionRequested() {
  if (actionCache_ >= 0) return actionCache_;
  actionCache_ = threatData_.adviseType >= 0 ? threatData_.adviseType : static_cast<std::int16_t>(3);
  return actionCache_;
}

// ---------------------------------------------------------------------------------------
// DetectedThreats

DetectedThreats::DetectedThreats() { Reset(); }

DetectedThreats::~DetectedThreats() { Clear(); }

// The map owns its entries: emptying it frees them, so no entry can be lost.
void DetectedThreats::Reset() {
  threats_.clear();
  scanGuid_.clear();
  idxVersion_.clear();
  nextBulkKey_ = kFirstBulkKey;
}

void DetectedThreats::Clear() {
  threats_.clear();
  Reset();
}

void DetectedThreats::SetIdxVersion() {
  if (!idxVersion_.empty()) return;
  std::string version;
  LurcaInterface* lurca = GetLurcaInterface();
  if (lurca != nullptr && lurca->GetDefsVersion(version, 1024) && !version.empty()) {
    idxVersion_ = version;
    return;
  }
  ScopeTrace(nullptr).LogError("%s: LURCA_EV_GET_IDX_VERSION failed", "DetectedThreats::SetIdxVersion");
}

bool DetectedThreats::AnyBulkEntryHolds(const Trace& trace) const {
  for (auto it = threats_.lower_bound(kFirstBulkKey); it != threats_.end(); ++it) {
    if (it->second != nullptr && it->second->Holds(trace)) return true;
  }
  return false;
}

ThreatTraces* DetectedThreats::FindOrMake(std::uint32_t key, const ThreatData& threatData, const char* logName,
                                          bool& made) {
  made = false;
  ScopeTrace log(logName);
  // A document read back names its threats in key order: the one asked for is mostly
  // the last held.
  auto it = !threats_.empty() && threats_.rbegin()->first == key ? std::prev(threats_.end()) : threats_.find(key);
  if (it == threats_.end()) {
    try {
      auto entry = std::make_unique<ThreatTraces>();
      entry->Create2(threatData.threatId, threatData);
      it = threats_.emplace(key, std::move(entry)).first;
      made = true;
    } catch (const std::bad_alloc&) {
      log.LogError("%s: Unable to allocate memory ThreatTraces\n", logName);
      platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (it->second == nullptr) {
    log.LogError("%s: Unexpected NULL value of ThreatTraces pointer\n", logName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return nullptr;
  }
  return it->second.get();
}

TraceAddition DetectedThreats::AddThreatTrace(std::uint32_t threatId, Trace* trace, Scanner* scanner,
                                              DetectionCallback callback) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  // The report filter lives in the scanner's scanning utilities; without them nothing
  // can decide whether the threat is to be kept.
  if (trace == nullptr || scanner == nullptr || scanner->scanningUtils == nullptr) {
    log.LogError("%s: trace<%X>, scanner<%X> or its scanning utilities are NULL\n", kName,
                 static_cast<const void*>(trace), static_cast<const void*>(scanner));
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return {};
  }
  trace->scanner = scanner;
  trace->threatId = threatId;

  ThreatData threatData;
  bool ignored = false;
  if (!scanner->scanningUtils->ShouldReportThreat(threatId, trace, &ignored, &threatData)) {
    if (ignored && scanner->scannerStats != nullptr) scanner->scannerStats->IncThreatsIgnored();
    log.LogWarning("%s: Trace is not found a threat key=%s threatId=%u", kName, trace->GetTraceKey(), threatId);
    return {};
  }

  std::uint32_t mapKey = threatId;
  if (threatId == kBulkThreatId) {
    if (nextBulkKey_ >= kBulkKeyLimit) {
      log.LogWarning("%s: Bulk threat id index out of range; this should never happen", kName);
      return {};
    }
    if (AnyBulkEntryHolds(*trace)) return {.added = true};
    // A derivative joins the bulk entry of its source, the most recent one; with none
    // opened yet it opens one rather than land below the bulk keys.
    if (!trace->isDerived || nextBulkKey_ == kFirstBulkKey) {
      mapKey = nextBulkKey_++;
    } else {
      mapKey = nextBulkKey_ - 1;
    }
  }

  bool made = false;
  ThreatTraces* entry = FindOrMake(mapKey, threatData, kName, made);
  if (entry == nullptr) return {};
  if (made && scanner->scannerStats != nullptr) scanner->scannerStats->IncThreatsFound();

  const TraceAddition added = entry->AddTrace(threatId, trace, scanner, callback);
  if (added.added && !trace->isDerived) {
    bool derivatives = false;
    const ScanOptionsView* options = scanner->scanningUtils->options;
    if (options != nullptr && options->GetOption(kOptScanDerivatives, derivatives) && derivatives) {
      trace->CollectDerivatives(threatId, scanner);
    }
  }
  return added;
}

bool DetectedThreats::AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) {
  return AddThreatTrace(threatId, &trace, scanner, &TraceFoundCallback).added;
}

void DetectedThreats::KeepOnlyFound(const ThreatMap& found) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  // What the scan found, by threat id (bulk entries share one id, each with its own key).
  std::multimap<std::uint32_t, const ThreatTraces*> byThreat;
  for (const auto& [key, entry] : found) {
    if (entry != nullptr) byThreat.emplace(entry->GetThreatData().threatId, entry.get());
  }
  for (auto& [key, entry] : threats_) {
    if (entry == nullptr) continue;
    const auto range = byThreat.equal_range(entry->GetThreatData().threatId);
    ThreatTraces& threat = *entry;
    threat.traces_.EraseIf([&log, kName, &range, &threat](Trace& trace) {
      const Trace* seen = nullptr;
      for (auto scanned = range.first; scanned != range.second && seen == nullptr; ++scanned) {
        seen = scanned->second->Find(trace);
      }
      if (seen == nullptr) {
        log.LogError("%s: <%s> of threat <%u> is not what the scan found; it is not cleaned", kName, trace.key,
                     threat.GetThreatData().threatId);
        threat.refusedTraces_ = true;
        return true;
      }
      trace.TakeScanRecord(*seen);
      return false;
    });
  }
}

bool DetectedThreats::TakeEntries(DetectedThreats& read) {
  if (!threats_.empty() || nextBulkKey_ != kFirstBulkKey) return false;
  threats_.swap(read.threats_);
  nextBulkKey_ = std::exchange(read.nextBulkKey_, kFirstBulkKey);
  return true;
}

ThreatTraces* DetectedThreats::EntryForRead(ThreatTraces* source, const Trace* trace, bool newBulkEntry) {
  static constexpr const char* kName = "DetectedThreats::AddThreatTrace2";
  if (source == nullptr || trace == nullptr) {
    ScopeTrace(kName).LogError("%s: source<%X> or trace<%X> is NULL\n", kName, static_cast<const void*>(source),
                               static_cast<const void*>(trace));
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return nullptr;
  }
  const std::uint32_t threatId = source->GetThreatData().threatId;
  std::uint32_t mapKey = threatId;
  if (threatId == kBulkThreatId) {
    if (nextBulkKey_ >= kBulkKeyLimit) {
      ScopeTrace(kName).LogWarning("%s: Bulk threat id index out of range; this should never happen", kName);
      return nullptr;
    }
    // A later trace of the same element with no entry opened yet opens one too.
    if (newBulkEntry || nextBulkKey_ == kFirstBulkKey) {
      mapKey = nextBulkKey_++;
    } else {
      mapKey = nextBulkKey_ - 1;
    }
  }
  bool made = false;
  ThreatTraces* entry = FindOrMake(mapKey, source->GetThreatData(), kName, made);
  if (entry == nullptr) return nullptr;
  if (made) {
    entry->SetActionRequested(source->GetRequestedAction());
    entry->SetCleanerResult(source->GetCleanerResult());
  }
  return entry;
}

bool DetectedThreats::AddThreatTrace2(ThreatTraces* source, Trace* trace, bool newBulkEntry) {
  ThreatTraces* entry = EntryForRead(source, trace, newBulkEntry);
  return entry != nullptr && entry->AddTrace2(source->GetThreatData().threatId, trace, nullptr, nullptr);
}

bool DetectedThreats::AddThreatTrace2(ThreatTraces* source, ArenaTrace trace, bool newBulkEntry) {
  ThreatTraces* entry = EntryForRead(source, trace.trace.get(), newBulkEntry);
  return entry != nullptr && entry->AddTrace2(source->GetThreatData().threatId, std::move(trace));
}
