// A threat in the boot record of the first physical disk, as the rootkit engine's boot
// record walk reports it. It is written and read like any trace but cannot be cleaned.
#pragma once

#include <string>

#include "engine/threat/Trace.h"
#include "include/QDRECommands.h"

inline constexpr const char* kBootDiskKey = "\\\\.\\PhysicalDrive0";
// The engine error a cleaning reports for a boot record it cannot clean.
inline constexpr int kEngineErrorMBRNotCleaned = 41;

class MBRTrace : public Trace {
 public:
  MBRTrace();

  // The boot disk's name while the key was never set.
  std::string_view TraceKeyView(std::string& scratch) const override;
  std::unique_ptr<Trace> Clone() const override;
  // Reports that the boot record cannot be cleaned and answers 0.
  int Quarantine() override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  // Resets the MBR's own fields only: the Trace part keeps its values.
  void SetDefaults() override;

  // A boot sector report (item type 16).
  void Init(const RootkitSectorRecord* record);
  // A boot-path hook report (item type 17).
  void Init(const RootkitBootHookRecord* record);

  // 16 sector, 17 boot hook, -1 until initialised.
  std::int32_t itemType = -1;
  // The data pointer stays null; the module path refers to rktModPath.
  RootkitSectorRecord sectorRecord{};
  std::string rktModPath;
  RootkitBootHookRecord mbrRecord{};

 protected:
  const TraceKindInfo& KindInfo() const override;

 private:
  void SetModulePath(std::string path);
  // Reads `hidden`: true when the document shows a rootkit.
  bool ReadRootkitFlag(const TraceAttributes& attributes);
  std::u16string rktModPathUnits_;  // what sectorRecord refers to
};
