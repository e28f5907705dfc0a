#include "engine/threat/FileTrace.h"

std::unique_ptr<Trace> FileTrace::Clone() const {
  return CloneAs<FileTrace>("FileTrace::Clone", "FileTrace", [this](FileTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

bool FileTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool FileTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

std::string FileTrace::GetTraceData() const { return std::string(); }

const TraceKindInfo& FileTrace::KindInfo() const { return trace_kinds::kFile; }
