// What the scanning utilities and the traces need of the scan options and of the
// detected-threat collection. The engine context's options and collection implement
// these; tests give doubles.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

class Scanner;
class Trace;

// Scan option numbers read by the scanning utilities and the traces.
inline constexpr unsigned kOptScanAllUsers = 7;
inline constexpr unsigned kOptScanArchives = 11;
inline constexpr unsigned kOptScanLurcaSuspicious = 18;
inline constexpr unsigned kOptScanDerivatives = 19;
inline constexpr unsigned kOptUseFileNameAndCRC8 = 33;
inline constexpr unsigned kOptDontCalcCRC8 = 34;

class ScanOptionsView {
 public:
  virtual ~ScanOptionsView() = default;
  // One flag by its option number; false when the number is not an option.
  virtual bool GetOption(unsigned index, bool& value) const = 0;
  // Option 7: every user profile rather than the current user's.
  virtual bool GetAllUsers() const = 0;
  // Files longer than this go to the core by path.
  virtual DWORD GetMaxCheckFileLen() const = 0;
  // Whether the threat is on the process-wide ignored list (read under its lock).
  virtual bool IsThreatIgnored(std::uint32_t threatId) const = 0;
  // The process-wide low-risk detection switch (read under its lock).
  virtual bool GetLowRiskThreatDetection() const = 0;
};

class ThreatSink {
 public:
  virtual ~ThreatSink() = default;
  // Stores a clone of trace under threatId for scanner, reports it to the host as found
  // and, for a trace that is not derived, collects its derivatives. False when refused.
  virtual bool AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) = 0;
};
