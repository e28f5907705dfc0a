#include "engine/threat/DetectedThreats.h"

#include <iterator>
#include <map>
#include <new>
#include <string_view>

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

namespace {

constexpr std::uint32_t kFileKind = trace_kinds::kFile.kind;
constexpr std::uint32_t kProcessKind = trace_kinds::kProcess.kind;

// File and process traces share one group, placed where their two sort orders meet.
std::uint32_t Group(const Trace& trace, std::uint32_t kind) {
  if (kind == kFileKind || kind == kProcessKind) return 2u * trace_kinds::kProcess.sortOrder + 1u;
  return 2u * trace.GetSortOrder();
}

// A file key naming a stream: a colon after the last backslash.
bool NamesStream(std::string_view key) {
  const std::size_t slash = key.rfind('\\');
  if (slash == std::string_view::npos) return false;
  return key.find(':', slash + 1) != std::string_view::npos;
}

// 0 for a file trace of a stream, 1 for every other trace: streams come first.
int StreamRank(std::uint32_t kind, std::string_view key) { return kind == kFileKind && NamesStream(key) ? 0 : 1; }

}  // namespace

bool TraceSorter::Before(const Trace& a, const Trace& b) const {
  // Each kind asked once: the set asks this for every trace it places.
  const std::uint32_t kindA = a.GetTraceType();
  const std::uint32_t kindB = b.GetTraceType();
  const std::uint32_t groupA = Group(a, kindA);
  const std::uint32_t groupB = Group(b, kindB);
  if (groupA != groupB) return groupA < groupB;
  // Keys are compared where the traces hold them; only made keys fill the scratch.
  std::string scratchA;
  std::string scratchB;
  const std::string_view keyA = a.TraceKeyView(scratchA);
  const std::string_view keyB = b.TraceKeyView(scratchB);
  const int rankA = StreamRank(kindA, keyA);
  const int rankB = StreamRank(kindB, keyB);
  if (rankA != rankB) return rankA < rankB;
  if (const int order = platform::CompareNoCase(keyA, keyB); order != 0) return order < 0;
  if (kindA != kindB) return kindA < kindB;
  std::string textA;
  std::string textB;
  a.BuildTraceKey(textA);
  b.BuildTraceKey(textB);
  return platform::CompareNoCase(textA, textB) < 0;
}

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

bool ThreatTraces::CheckNewTrace(std::uint32_t threatId, const Trace* trace, std::string& scratch,
                                 std::string_view& key) const {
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
  key = trace->TraceKeyView(scratch);
  if (key.empty()) {
    ScopeTrace(kName).LogError("%s: Trace Key value<%X> is null or empty\n", kName, key);
    return false;
  }
  return true;
}

TraceAddition ThreatTraces::Keep(std::unique_ptr<Trace> trace, std::string_view key, bool fileInfector) {
  static constexpr const char* kName = "ThreatTraces::AddTrace2";
  Trace* kept = trace.get();
  try {
    // Placed from the end: a document read back comes in the set's own order, and each of
    // its traces then costs one comparison. One held already is dropped here.
    const std::size_t held = traces_.size();
    traces_.emplace_hint(traces_.end(), std::move(trace));
    if (traces_.size() == held) return {.alreadyPresent = true};
  } catch (const std::bad_alloc&) {
    ScopeTrace(kName).LogError("%s: Failed to clone trace. traceKey<%s>\n", kName, key);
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
  std::string scratch;
  std::string_view key;
  if (!CheckNewTrace(threatId, trace, scratch, key)) return false;
  std::unique_ptr<Trace> clone = trace->Clone();
  if (clone == nullptr) {
    log.LogError("%s: Failed to clone trace. traceKey<%s>\n", kName, key);
    return false;
  }
  const TraceAddition kept = Keep(std::move(clone), key, trace->isFileInfector);
  if (alreadyPresent != nullptr && kept.alreadyPresent) *alreadyPresent = true;
  if (cloneOut != nullptr && kept.added) *cloneOut = kept.clone;
  return kept.added;
}

bool ThreatTraces::AddTrace2(std::uint32_t threatId, std::unique_ptr<Trace> trace) {
  ScopeTrace log(HW_LOG_NAME);
  std::string scratch;
  std::string_view key;
  if (!CheckNewTrace(threatId, trace.get(), scratch, key)) return false;
  const bool fileInfector = trace->isFileInfector;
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
    const auto [first, last] = byThreat.equal_range(entry->GetThreatData().threatId);
    for (auto it = entry->traces_.begin(); it != entry->traces_.end();) {
      const Trace* seen = nullptr;
      for (auto scanned = first; scanned != last && seen == nullptr; ++scanned) seen = scanned->second->Find(**it);
      if (seen == nullptr) {
        log.LogError("%s: <%s> of threat <%u> is not what the scan found; it is not cleaned", kName, (*it)->key,
                     entry->GetThreatData().threatId);
        entry->refusedTraces_ = true;
        it = entry->traces_.erase(it);
        continue;
      }
      (*it)->TakeScanRecord(*seen);
      ++it;
    }
  }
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

bool DetectedThreats::AddThreatTrace2(ThreatTraces* source, std::unique_ptr<Trace> trace, bool newBulkEntry) {
  ThreatTraces* entry = EntryForRead(source, trace.get(), newBulkEntry);
  return entry != nullptr && entry->AddTrace2(source->GetThreatData().threatId, std::move(trace));
}
