#include "engine/threat/HookTraces.h"

bool HookTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool HookTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

std::unique_ptr<Trace> HookSSDTTrace::Clone() const {
  return CloneAs<HookSSDTTrace>("HookSSDTTrace::Clone", "HookSSDTTrace", [this](HookSSDTTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

const TraceKindInfo& HookSSDTTrace::KindInfo() const { return trace_kinds::kHookSSDT; }

std::unique_ptr<Trace> HookIDTTrace::Clone() const {
  return CloneAs<HookIDTTrace>("HookIDTTrace::Clone", "HookIDTTrace", [this](HookIDTTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

const TraceKindInfo& HookIDTTrace::KindInfo() const { return trace_kinds::kHookIDT; }

std::unique_ptr<Trace> HookIATTrace::Clone() const {
  return CloneAs<HookIATTrace>("HookIATTrace::Clone", "HookIATTrace", [this](HookIATTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

const TraceKindInfo& HookIATTrace::KindInfo() const { return trace_kinds::kHookIAT; }

std::unique_ptr<Trace> HookSysEnterTrace::Clone() const {
  return CloneAs<HookSysEnterTrace>("HookSysEnterTrace::Clone", "HookSysEnterTrace", [this](HookSysEnterTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

const TraceKindInfo& HookSysEnterTrace::KindInfo() const { return trace_kinds::kHookSysEnter; }

std::unique_ptr<Trace> HookDeviceTrace::Clone() const {
  return CloneAs<HookDeviceTrace>("HookDeviceTrace::Clone", "HookDeviceTrace", [this](HookDeviceTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

const TraceKindInfo& HookDeviceTrace::KindInfo() const { return trace_kinds::kHookDevice; }

std::unique_ptr<Trace> HookNtDllExportTrace::Clone() const {
  return CloneAs<HookNtDllExportTrace>("HookNtDllExportTrace::Clone", "HookNtDllExportTrace",
                                       [this](HookNtDllExportTrace& copy) {
                                         copy.key = key;
                                         copy.data = data;
                                       });
}

const TraceKindInfo& HookNtDllExportTrace::KindInfo() const { return trace_kinds::kHookNtDllExport; }

std::unique_ptr<Trace> HookNtOsExportTrace::Clone() const {
  return CloneAs<HookNtOsExportTrace>("HookNtOsExportTrace::Clone", "HookNtOsExportTrace",
                                      [this](HookNtOsExportTrace& copy) {
                                        copy.key = key;
                                        copy.data = data;
                                      });
}

const TraceKindInfo& HookNtOsExportTrace::KindInfo() const { return trace_kinds::kHookNtOsExport; }

std::unique_ptr<Trace> HookCodeSectionRing3Trace::Clone() const {
  return CloneAs<HookCodeSectionRing3Trace>("HookCodeSectionRing3Trace::Clone", "HookCodeSectionRing3Trace",
                                            [this](HookCodeSectionRing3Trace& copy) {
                                              copy.key = key;
                                              copy.data = data;
                                            });
}

const TraceKindInfo& HookCodeSectionRing3Trace::KindInfo() const { return trace_kinds::kHookCodeSectionRing3; }

std::unique_ptr<Trace> HookCodeSectionRing0Trace::Clone() const {
  return CloneAs<HookCodeSectionRing0Trace>("HookCodeSectionRing0Trace::Clone", "HookCodeSectionRing0Trace",
                                            [this](HookCodeSectionRing0Trace& copy) {
                                              copy.key = key;
                                              copy.data = data;
                                            });
}

const TraceKindInfo& HookCodeSectionRing0Trace::KindInfo() const { return trace_kinds::kHookCodeSectionRing0; }
