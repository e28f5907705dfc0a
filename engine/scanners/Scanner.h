// A scanner of a thread's scan, as the traces and the scanning utilities reach it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/ThreatQueries.h"
#include "engine/results/StatsSummary.h"
#include "engine/scanners/ScanInterfaces.h"
#include "platform/win_types.h"

class ScanningUtils;

class Scanner {
 public:
  virtual ~Scanner() = default;

  void RequestAbort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }
  // The host's per-item progress callback for an item that was only scanned (no threat):
  // false when the host asks to stop. True when the host set no callback.
  virtual bool ReportScannedItem(std::uint32_t /*kind*/, const std::string& /*item*/, std::uint32_t /*scanned*/,
                                 std::uint32_t /*found*/) {
    return true;
  }

  // Set by the engine context when it creates the scanner; none is owned.
  ScanOptionsView* scanOptions = nullptr;
  ScanningUtils* scanningUtils = nullptr;
  ScannerStatsSummary* scannerStats = nullptr;
  ThreatSink* detectedThreats = nullptr;
  std::string scanGUID;
  int stage = 0;  // handed to the host's per-item callback
  // Set only while the rootkit engine is loaded.
  DWORD reHandle = 0;
  QDRECallEntry reEntry = nullptr;

 private:
  bool aborted_ = false;
};
