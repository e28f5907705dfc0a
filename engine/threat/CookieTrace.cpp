#include "engine/threat/CookieTrace.h"

#include "engine/common/ScopeTrace.h"
#include "engine/threat/TraceCleaning.h"
#include "platform/errors.h"

namespace {
constexpr DWORD kErrorUnexpectedNull = 16004;
constexpr DWORD kErrorBadInput = 16007;
}  // namespace

std::unique_ptr<Trace> CookieTrace::Clone() const {
  return CloneAs<CookieTrace>("CookieTrace::Clone", "CookieTrace", [this](CookieTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

int CookieTrace::Quarantine() {
  static constexpr const char* kName = "CookieTrace::Quarantine";
  ScopeTrace log(kName);
  CleaningUtils* cleaning = cleaningContext ? cleaningContext->cleaningUtils : nullptr;
  FileFix* fix = cleaning ? cleaning->GetFileFix() : nullptr;
  if (fix == nullptr) {
    log.LogError("%s: no quarantine record for cookie %s", kName, key);
    platform::SetLastError(kErrorUnexpectedNull);
    return 0;
  }
  if (!cleaning->ReportCleanerProgress(trace_kinds::kCookie.kind, key.c_str())) {
    log.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  // A cookie file that has gone is handed over all the same: the fix records it.
  const int status = fix->MoveFileToQuarantine(trace_kinds::kCookie.kind, key.c_str(), false, 0, false, false, hidden,
                                               false, 0, 0, std::string(), 0);
  if (status == -3 || status == -1) {
    log.LogError("%s: Failure in quarantine, eRCE=%d", kName, status);
    return 0;
  }
  return 1;
}

bool CookieTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  static constexpr const char* kName = "CookieTrace::AddTraceInfoToXML";
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    log.LogError("%s: peParent=%X are NULL", kName, element ? 1 : 0);
    platform::SetLastError(kErrorBadInput);
    return false;
  }
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  return AddTraceAttribute(parser, element, "path", std::string_view(key));
}

bool CookieTrace::ParseTraceInfo(CustomXMLParser* parser, XmlNode element) {
  static constexpr const char* kName = "CookieTrace::ParseTraceInfo";
  GetTraceAttribute(parser, element, "hidden", hidden);
  GetTraceAttribute(parser, element, "path", key);
  if (key.empty()) {
    ScopeTrace log(kName);
    log.LogError("%s: cookiepath not set", kName);
    platform::SetLastError(kErrorUnexpectedNull);
    return false;
  }
  return true;
}

const TraceKindInfo& CookieTrace::KindInfo() const { return trace_kinds::kCookie; }
