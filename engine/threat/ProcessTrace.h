// A running process whose executable is a threat. The process scanner keeps one, fills
// it per process with its threads and its threatening modules, and stores clones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/threat/FileTrace.h"

// One thread of the scanned process.
struct ProcessItemEntry {
  std::uint32_t reserved = 0;  // the scanner's own
  std::uint32_t startAddress = 0;
  std::uint32_t suspended = 0;  // 1 once the scanner has suspended the thread
};

// One module of the process that the scan found to be a threat.
struct ProcessModuleEntry {
  ProcessModuleEntry() { Reset(); }
  void Reset() {
    threatId = 0;
    optionalScan = -1;
    modulePath.clear();
    moduleKind = -1;
    threadIds.clear();
  }
  std::uint32_t threatId;
  std::int32_t optionalScan;
  std::string modulePath;
  std::int32_t moduleKind;               // 2: the module exists only in memory
  std::vector<std::uint32_t> threadIds;  // threads that start inside the module
};

class ProcessTrace : public FileTrace {
 public:
  ProcessTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  void Reset() override;
  void SetDefaults() override;
  void BuildTraceKey(std::string& out) const override;

  // The executable at path runs as process processId.
  void Init(const char* path, std::uint32_t processId, bool isHidden, const QdfwCRC8* crc = nullptr);
  // "<pid>, <path>".
  static void BuildTraceKey(const char* path, std::uint32_t processId, std::string& out);

  std::uint32_t processId = 0;
  bool isMemoryModule = false;
  std::map<std::uint32_t, std::unique_ptr<ProcessItemEntry>> threads;
  std::map<std::string, std::unique_ptr<ProcessModuleEntry>> modules;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
