#include "engine/threat/RegistryTrace.h"

std::unique_ptr<Trace> RegistryTrace::Clone() const {
  return CloneAs<RegistryTrace>("RegistryTrace::Clone", "RegistryTrace", [this](RegistryTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool RegistryTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool RegistryTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& RegistryTrace::KindInfo() const { return trace_kinds::kRegistry; }
