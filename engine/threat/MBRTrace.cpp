#include "engine/threat/MBRTrace.h"

std::unique_ptr<Trace> MBRTrace::Clone() const {
  return CloneAs<MBRTrace>("MBRTrace::Clone", "MBRTrace", [this](MBRTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool MBRTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool MBRTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

// No own fields yet; the Trace part is deliberately left alone.
void MBRTrace::SetDefaults() {}

const TraceKindInfo& MBRTrace::KindInfo() const { return trace_kinds::kMBR; }
