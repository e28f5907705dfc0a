#include "engine/threat/BufferTrace.h"

std::unique_ptr<Trace> BufferTrace::Clone() const {
  return CloneAs<BufferTrace>("BufferTrace::Clone", "BufferTrace", [this](BufferTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool BufferTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool BufferTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& BufferTrace::KindInfo() const { return trace_kinds::kBuffer; }
