// The scanners an engine context makes for its passes (EngineContextParts::makeScanner).
#pragma once

#include <cstdint>

#include "engine/threat/ScanInterfaces.h"

class Scanner;

// The scanner of one type; null for an unknown type or when memory runs out. Passes that
// are not built yet are idle: they succeed without scanning. Each scanner starts out
// reporting its detections straight to the host (HostReportingSink) until the context
// binds its detected-threat collection in their place.
Scanner* MakeScanner(std::uint32_t type);

// A collection that keeps nothing: it tells the host's detail callback of each detection,
// with the threat's name and category from the definitions, and counts the trace as found.
// The ignored, false-positive and low-risk filters of the scanning utilities apply.
class HostReportingSink final : public ThreatSink {
 public:
  bool AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) override;
  static HostReportingSink& Instance();
};
