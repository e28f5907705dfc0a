#pragma once

#include "engine/threat/ModuleTrace.h"

// A kernel module that the rootkit engine reports; its process id is 0.
class SystemModuleTrace : public ModuleTrace {
 protected:
  const TraceKindInfo& KindInfo() const override;
};
