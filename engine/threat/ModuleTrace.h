// A module loaded into a process (or, as SystemModuleTrace, into the kernel) whose file
// is a threat. Keyed by the owning process and the module path.
#pragma once

#include <cstdint>
#include <string>

#include "engine/threat/FileTrace.h"
#include "include/QDRECommands.h"

// A module as ModuleTrace::Init records it: the owning process (an empty processPath keeps
// the stored one), the module file, where its image lies in the process's memory, and the
// file's CRC8 when known.
struct LoadedModule {
  std::uint32_t processId = 0;
  const char* processPath = nullptr;
  const char* modulePath = nullptr;
  std::uint32_t base = 0;
  std::uint32_t imageSize = 0;
  std::uint32_t entryPoint = 0;
  const QdfwCRC8* crc = nullptr;
};

class ModuleTrace : public FileTrace {
 public:
  ModuleTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  void SetDefaults() override;
  void BuildTraceKey(std::string& out) const override;

  // A module path longer than the record holds is cut to 259 UTF-16 units. False, nothing
  // changed, without a module path. An empty processPath keeps the stored one.
  bool Init(const LoadedModule& loaded);
  // False, nothing changed, without a record.
  bool InitFromModuleRecord(std::uint32_t processId, const RootkitModuleRecord* record, const char* processPath,
                            const QdfwCRC8* crc = nullptr);

  // "<pid>[,<process path>][,<module path>]".
  static void BuildTraceKey(std::uint32_t processId, const char* processPath, const char* modulePath, std::string& out);
  // The key of a kernel-module walk item: "0,<module path>"; empty without an item.
  static void BuildTraceKeyFromModuleInfo(const RootkitSystemModuleItem* item, std::string& out);

  // The record's module path as text.
  std::string ModulePath() const;

  std::uint32_t processId = 0;
  std::string processPath;
  RootkitModuleRecord moduleRecord{};
  bool isMemoryModule = false;

 protected:
  const TraceKindInfo& KindInfo() const override;

 private:
  void InitFilePart(const QdfwCRC8* crc);
};
