// The hook traces: one class per kind of hook that the rootkit engine reports. A hook
// trace is also a file trace of the rootkit module, the module the hook leads into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/threat/FileTrace.h"
#include "include/QDRECommands.h"

// The trace's own copy of a reported hook. Its text references point into its own
// texts, so it is never copied as bytes: a copy is made by initialising from it.
struct HookRecord {
  HookRecord() = default;
  HookRecord(const HookRecord&) = delete;
  HookRecord& operator=(const HookRecord&) = delete;

  RootkitHookItem& Description() { return device.hook; }
  const RootkitHookItem& Description() const { return device.hook; }
  // Everything zeroed and emptied; no reference set.
  void Clear();
  // Sets the description's text references (and, for a device hook, the device's) to
  // the owned texts.
  void PointAtTexts(bool deviceKind);

  // The device fields; device.hook is the hook description of every kind.
  RootkitDeviceHookItem device{};
  std::u16string procPath;
  std::string sectionName;  // ANSI
  std::u16string tgtModPath;
  std::string tgtFuncName;  // ANSI
  std::u16string rktModPath;
  std::string rktFuncName;  // ANSI
  std::u16string deviceName;
  std::u16string driverName;
};

// Answers kind, sort order and counter as a file trace; only its subclasses are made.
class HookTrace : public FileTrace {
 public:
  HookTrace();

  // Rebuilt from the stored record; null when the trace was never filled.
  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  // Quarantines the rootkit module as a file of this trace's kind.
  int Quarantine() override;
  void SetDefaults() override;
  void BuildTraceKey(std::string& out) const override;

  // item is a RootkitHookItem, or for item type 12 a RootkitDeviceHookItem. Refuses an
  // unknown type and a hook that names neither a target function nor its address.
  bool Init(std::int32_t type, const void* item, const QdfwCRC8* crc = nullptr);

  // A new trace of the item type's class, initialised from item; null when refused.
  static std::unique_ptr<HookTrace> BuildHookTrace(std::int32_t type, const void* item, const QdfwCRC8* crc = nullptr);
  // "[<pid>,]<target module>!<function or 0xADDRESS>[[<rootkit module>][!<function or
  // 0xADDRESS>]]"; empty unless the target module and a target function are known.
  static void BuildTraceKey(const RootkitHookItem* description, std::string& out);
  // "[<device>,<driver>]" before the key of the hook behind the device fields.
  static void BuildTraceKeyFromHookInfo(const RootkitDeviceHookItem* item, std::string& out);
  // The item type that a trace kind stands for; -1 for a kind that is no hook.
  static std::int32_t ItemTypeOfKind(std::uint32_t kind);

  // Item type 6 to 14; -1 until the trace is filled.
  std::int32_t itemType = -1;
  HookRecord hookRecord;

 protected:
  // The attributes of the hook description and of the file part, and their reader.
  bool AddHookInfoToXML(CustomXMLParser* parser, XmlNode element) const;
  bool ParseHookTraceInfo(const TraceAttributes& attributes);
  bool Filled() const { return hookRecord.Description().hidden != 0; }
};

class HookSSDTTrace : public HookTrace {
 public:
  // Puts the service table entry back through the rootkit engine first.
  int Quarantine() override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookIDTTrace : public HookTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookIATTrace : public HookTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookSysEnterTrace : public HookTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookDeviceTrace : public HookTrace {
 public:
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookNtDllExportTrace : public HookTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookNtOsExportTrace : public HookNtDllExportTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookCodeSectionRing3Trace : public HookTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookCodeSectionRing0Trace : public HookCodeSectionRing3Trace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};
