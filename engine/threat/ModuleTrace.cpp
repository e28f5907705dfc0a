#include "engine/threat/ModuleTrace.h"

std::unique_ptr<Trace> ModuleTrace::Clone() const {
  return CloneAs<ModuleTrace>("ModuleTrace::Clone", "ModuleTrace", [this](ModuleTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool ModuleTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool ModuleTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& ModuleTrace::KindInfo() const { return trace_kinds::kModule; }
