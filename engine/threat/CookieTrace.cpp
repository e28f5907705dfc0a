#include "engine/threat/CookieTrace.h"

#include "engine/common/ScopeTrace.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"

std::unique_ptr<Trace> CookieTrace::Clone() const {
  return CloneAs<CookieTrace>("CookieTrace::Clone", "CookieTrace", [this](CookieTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

int CookieTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  CleaningUtils* cleaning = cleaningContext ? cleaningContext->cleaningUtils : nullptr;
  FileFix* fix = cleaning ? cleaning->GetFileFix() : nullptr;
  if (fix == nullptr) {
    log.LogError("%s: no quarantine record for cookie %s", kName, key);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  if (!cleaning->ReportCleanerProgress(trace_kinds::kCookie.kind, key.c_str())) {
    log.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  // A cookie file that has gone is handed over all the same: the fix records it.
  const int status =
      fix->MoveFileToQuarantine(key.c_str(), {.kind = trace_kinds::kCookie.kind, .encrypt = false, .hidden = hidden});
  if (status == -3 || status == -1) {
    log.LogError("%s: Failure in quarantine, eRCE=%d", kName, status);
    return 0;
  }
  return 1;
}

bool CookieTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  return AddPathInfoToXML("CookieTrace::AddTraceInfoToXML", parser, element);
}

bool CookieTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  return ParsePathInfo("CookieTrace::ParseTraceInfo", "%s: cookiepath not set", attributes);
}

const TraceKindInfo& CookieTrace::KindInfo() const { return trace_kinds::kCookie; }
