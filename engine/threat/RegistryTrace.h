// A threat that lives in the registry: a whole key, a named value, or a key's default
// value. Cleaning one first cleans the file the location names, then deletes the value or
// the key tree through the quarantine record's registry fix, so that it can be restored.
#pragma once

#include "engine/threat/Trace.h"
#include "platform/registry.h"

class RegistryTrace : public Trace {
 public:
  RegistryTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  // The location text, rebuilt from the record.
  std::string_view TraceKeyView(std::string& scratch) const override;
  // The expected data's hex text followed directly by the value type.
  std::string GetTraceData() const override;
  // "HIVE\key[\value] type"; empty without a known hive or a key.
  void BuildTraceKey(std::string& out) const override;
  void SetDefaults() override;
  // The file the location names, and an INF of a downloaded program's key.
  void CollectDerivatives(std::uint32_t threatId, Scanner* scanner) override;
  // 1, or the result of cleaning the file the location names; the registry deletion does
  // not change it.
  int Quarantine() override;
  void AddToRebootCleaner(RebootCleanerSetup* setup) override;

  // Empties the record, then stores what is given (a null text stays empty). The base
  // fields are not touched.
  void Init(HKEY hiveIn, const char* keyIn, const char* valueNameIn, std::int32_t valueTypeIn, const char* valueDataIn);

  // A whole key: no value name and the value type -1.
  bool IsWholeKey() const { return valueName.empty() && valueType == -1; }

  // The registry location; valueType -1 means the whole key.
  HKEY hive;
  std::string keyPath;
  std::string valueName;
  std::int32_t valueType;
  // The expected data as upper-case hex of its bytes; empty when not given.
  std::string valueData;

 protected:
  const TraceKindInfo& KindInfo() const override;

 private:
  void CleanRegistryLocation();
};
