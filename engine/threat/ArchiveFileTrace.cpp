#include "engine/threat/ArchiveFileTrace.h"

std::unique_ptr<Trace> ArchiveFileTrace::Clone() const {
  return CloneAs<ArchiveFileTrace>("ArchiveFileTrace::Clone", "ArchiveFileTrace", [this](ArchiveFileTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool ArchiveFileTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool ArchiveFileTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& ArchiveFileTrace::KindInfo() const { return trace_kinds::kArchiveFile; }
