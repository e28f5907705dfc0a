#include "engine/threat/RegistryTrace.h"

#include "engine/common/RegistryUtils.h"

RegistryTrace::RegistryTrace() : hive(nullptr), valueType(-1) {}

void RegistryTrace::Init(HKEY hiveIn, const char* keyIn, const char* valueNameIn, std::int32_t valueTypeIn,
                         const char* valueDataIn) {
  hive = hiveIn;
  keyPath = keyIn ? keyIn : "";
  valueName = valueNameIn ? valueNameIn : "";
  valueType = valueTypeIn;
  valueData = valueDataIn ? valueDataIn : "";
}

std::unique_ptr<Trace> RegistryTrace::Clone() const {
  return CloneAs<RegistryTrace>("RegistryTrace::Clone", "RegistryTrace", [this](RegistryTrace& copy) {
    copy.key = key;
    copy.data = data;
    copy.hidden = hidden;
    copy.hive = hive;
    copy.keyPath = keyPath;
    copy.valueName = valueName;
    copy.valueType = valueType;
    copy.valueData = valueData;
  });
}

void RegistryTrace::BuildTraceKey(std::string& out) const {
  out.clear();
  const char* hiveName = RegistryUtils::GetHiveFullName(hive);
  if (hiveName == nullptr || keyPath.empty()) return;
  out = hiveName;
  out += '\\';
  out += keyPath;
  if (!valueName.empty()) {
    if (out.back() != '\\') out += '\\';
    out += valueName;
  }
  out += ' ';
  out += std::to_string(valueType);
}

std::string RegistryTrace::GetTraceKey() const {
  std::string text;
  BuildTraceKey(text);
  return text;
}

bool RegistryTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool RegistryTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

const TraceKindInfo& RegistryTrace::KindInfo() const { return trace_kinds::kRegistry; }
