#pragma once

#include "engine/threat/Trace.h"
#include "platform/registry.h"

class RegistryTrace : public Trace {
 public:
  RegistryTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;
  // The location text, rebuilt from the record.
  std::string GetTraceKey() const override;
  // "HIVE\key[\value] type"; empty without a known hive or a key.
  void BuildTraceKey(std::string& out) const override;

  // Empties the record, then stores what is given (a null text stays empty). The base
  // fields are not touched.
  void Init(HKEY hiveIn, const char* keyIn, const char* valueNameIn, std::int32_t valueTypeIn,
            const char* valueDataIn);

  // The registry location; valueType -1 means the whole key.
  HKEY hive;
  std::string keyPath;
  std::string valueName;
  std::int32_t valueType;
  std::string valueData;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
