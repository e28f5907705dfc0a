#include "engine/threat/CookieTrace.h"

std::unique_ptr<Trace> CookieTrace::Clone() const {
  return CloneAs<CookieTrace>("CookieTrace::Clone", "CookieTrace", [this](CookieTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool CookieTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool CookieTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& CookieTrace::KindInfo() const { return trace_kinds::kCookie; }
