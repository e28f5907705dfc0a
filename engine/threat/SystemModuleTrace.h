#pragma once

#include "engine/threat/ModuleTrace.h"

class SystemModuleTrace : public ModuleTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
