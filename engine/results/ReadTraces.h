// What both readers of a results document share: the trace classes by kind, and the
// threat's text children.
#pragma once

#include <cstdint>
#include <string>

#include "engine/threat/TraceArena.h"
#include "engine/threat/adapters/ThreatData.h"

namespace results_read {

// A trace of the kind a document names, made in arena; null for a kind no document
// carries (the buffer kind 16 among them).
TracePtr MakeTrace(std::int32_t kind, TraceArena& arena);

// The four text children of a threat element and the field each fills.
struct DataElement {
  const char* name;
  std::string ThreatData::*field;
};
inline constexpr DataElement kDataElements[] = {
    {"authorURL", &ThreatData::authorURL},
    {"desc", &ThreatData::description},
    {"threatAdviceDetails", &ThreatData::advice},
    {"customData", &ThreatData::customData},
};

}  // namespace results_read
