// The sweep of a threat's load points: for a threat defined with "derivatives 1", the
// core asks the remediation library of its folder what still starts the file, and has it
// removed through services that ask the engine for a backup (operation phases 53 to 56)
// before each removal. Every find is logged ("derivative ... removed = N").
#pragma once

#include <string>

#include "LurcaEvents.h"

namespace lurca {

// Runs the sweep of the file (a Windows path) for the request under way through the
// library bound at start-up; nothing without one.
void SweepDerivatives(const std::string& file, LurcaObjectRequest& request, LurcaObjectDescriptor& descriptor,
                      LurcaLogCallback log);

}  // namespace lurca
