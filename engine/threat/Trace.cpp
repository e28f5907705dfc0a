#include "engine/threat/Trace.h"

#include "engine/common/ScopeTrace.h"
#include "engine/threat/Scanner.h"
#include "include/Qdte.h"
#include "platform/errors.h"

// Explicitly the base's: the derived parts do not exist yet.
Trace::Trace() { Trace::SetDefaults(); }

Trace::~Trace() = default;

std::uint32_t Trace::GetTraceType() const { return KindInfo().kind; }

std::string Trace::GetTraceKey() const {
  std::string scratch;
  const std::string_view view = TraceKeyView(scratch);
  if (view.data() == scratch.data()) return scratch;
  return std::string(view);
}

std::string_view Trace::TraceKeyView(std::string& /*scratch*/) const { return key; }

TraceSortKey Trace::SortKey(std::string& scratch) const { return {{TraceKeyView(scratch), {}, {}}}; }

std::string Trace::GetTraceData() const { return data; }

void Trace::Reset() { SetDefaults(); }

bool Trace::IsFalsePositive(DuviroDigineUtils* /*utils*/) { return false; }

void Trace::CollectDerivatives(std::uint32_t /*threatId*/, Scanner* /*scanner*/) {}

int Trace::Quarantine() { return 1; }

void Trace::AddToRebootCleaner(RebootCleanerSetup* /*setup*/) {}

void Trace::CopyTraceInfo(const Trace* source) {
  if (source == nullptr) return;
  isDerived = true;
  optionalScan = source->optionalScan;
  scanner = source->scanner;
  cleaningContext = source->cleaningContext;
  threatId = source->threatId;
}

void Trace::TakeScanRecord(const Trace& found) {
  key = found.key;
  data = found.data;
  hidden = found.hidden;
  isFileInfector = found.isFileInfector;
  crc8 = found.crc8;
  md5 = found.md5;
  detectionType = found.detectionType;
}

std::uint16_t Trace::GetSortOrder() const { return KindInfo().sortOrder; }

void Trace::BuildTraceKey(std::string& out) const { out = key; }

ScannerStatsSummary* Trace::Stats() const {
  if (scanner == nullptr || KindInfo().counterIndex == kNoStatsCounter) return nullptr;
  return scanner->scannerStats;
}

std::uint32_t Trace::GetScannedCount() const {
  const ScannerStatsSummary* stats = Stats();
  return stats ? stats->GetTracesScanned(static_cast<std::size_t>(KindInfo().counterIndex)) : 0;
}

std::uint32_t Trace::GetFoundCount() const {
  const ScannerStatsSummary* stats = Stats();
  return stats ? stats->GetTracesFound(static_cast<std::size_t>(KindInfo().counterIndex)) : 0;
}

void Trace::IncScannedCount() {
  if (ScannerStatsSummary* stats = Stats()) stats->IncTracesScanned(static_cast<std::size_t>(KindInfo().counterIndex));
}

void Trace::IncFoundCount() {
  if (ScannerStatsSummary* stats = Stats()) stats->IncTracesFound(static_cast<std::size_t>(KindInfo().counterIndex));
}

void Trace::SetDefaults() {
  key.clear();
  data.clear();
  isDerived = false;
  optionalScan = -1;
  scanner = nullptr;
  cleaningContext = nullptr;
  threatId = 0;
  hidden = false;
  isFileInfector = false;
  crc8 = QdfwCRC8{};
  md5.clear();
  detectionType = 0;
}

std::unique_ptr<Trace> Trace::CloneFailed(const char* logName, const char* className) {
  try {
    ScopeTrace trace(logName);
    trace.LogError("%s: Unable to allocate memory %s pointer\n", logName, className);
  } catch (...) {
    // The log line itself may find no memory; the result still reports the failure.
  }
  // Set after logging, which may touch the last error itself.
  platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

bool Trace::AddPathInfoToXML(const char* logName, CustomXMLParser* parser, XmlNode element) const {
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(logName);
    log.LogError("%s: peParent=%X are NULL", logName, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  return AddTraceAttribute(parser, element, "path", std::string_view(key));
}

bool Trace::ParseTraceInfo(CustomXMLParser* parser, XmlNode element) {
  return ParseTraceInfo(TraceAttributes(parser, element));
}

bool Trace::ParsePathInfo(const char* logName, const char* missingPathLine, const TraceAttributes& attributes) {
  GetTraceAttribute(attributes, "hidden", hidden);
  GetTraceAttribute(attributes, "path", key);
  if (key.empty()) {
    ScopeTrace log(logName);
    log.LogError(missingPathLine, logName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  return true;
}
