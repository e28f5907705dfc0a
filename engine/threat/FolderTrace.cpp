#include "engine/threat/FolderTrace.h"

std::unique_ptr<Trace> FolderTrace::Clone() const {
  return CloneAs<FolderTrace>("FolderTrace::Clone", "FolderTrace", [this](FolderTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool FolderTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool FolderTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& FolderTrace::KindInfo() const { return trace_kinds::kFolder; }
