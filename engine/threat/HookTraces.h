// The hook traces: one class per kind of hook that the rootkit engine reports.
#pragma once

#include "engine/threat/FileTrace.h"

// Answers kind, sort order and counter as a file trace; only its subclasses are made.
class HookTrace : public FileTrace {
 public:
  std::unique_ptr<Trace> Clone() const override = 0;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;
};

class HookSSDTTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookIDTTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookIATTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookSysEnterTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookDeviceTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookNtDllExportTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookNtOsExportTrace : public HookNtDllExportTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookCodeSectionRing3Trace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};

class HookCodeSectionRing0Trace : public HookCodeSectionRing3Trace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
