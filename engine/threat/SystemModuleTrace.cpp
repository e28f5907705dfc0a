#include "engine/threat/SystemModuleTrace.h"

const TraceKindInfo& SystemModuleTrace::KindInfo() const { return trace_kinds::kSystemModule; }
