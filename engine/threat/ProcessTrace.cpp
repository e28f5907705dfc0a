#include "engine/threat/ProcessTrace.h"

std::unique_ptr<Trace> ProcessTrace::Clone() const {
  return CloneAs<ProcessTrace>("ProcessTrace::Clone", "ProcessTrace", [this](ProcessTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool ProcessTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool ProcessTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& ProcessTrace::KindInfo() const { return trace_kinds::kProcess; }
