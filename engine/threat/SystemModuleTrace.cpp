#include "engine/threat/SystemModuleTrace.h"

std::unique_ptr<Trace> SystemModuleTrace::Clone() const {
  return CloneAs<SystemModuleTrace>("SystemModuleTrace::Clone", "SystemModuleTrace", [this](SystemModuleTrace& copy) {
    copy.key = key;
    copy.data = data;
  });
}

const TraceKindInfo& SystemModuleTrace::KindInfo() const { return trace_kinds::kSystemModule; }
