// Doubles for the scan options and the detected-threat collection that the scanning
// utilities and the traces reach through a scanner.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/threat/FileTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScanInterfaces.h"
#include "engine/threat/Scanner.h"

// A scanner that never scans: the collectors and traces only read its members.
struct TestScanner : Scanner {
  std::int32_t Scan() override { return kScanSuccess; }
  std::string GetName() const override { return "TestScanner"; }
};

struct FakeScanOptions : ScanOptionsView {
  std::set<unsigned> on;
  bool allUsers = false;
  bool lowRisk = true;
  std::set<std::uint32_t> ignored;
  bool GetOption(unsigned index, bool& value) const override {
    value = on.count(index) != 0;
    return true;
  }
  bool GetAllUsers() const override { return allUsers; }
  DWORD GetMaxCheckFileLen() const override { return 0x600000; }
  bool IsThreatIgnored(std::uint32_t threatId) const override { return ignored.count(threatId) != 0; }
  bool GetLowRiskThreatDetection() const override { return lowRisk; }
};

// What the collection was offered, in order.
struct StoredTrace {
  std::uint32_t threatId;
  std::uint32_t kind;
  std::string key;  // GetTraceKey
  bool isDerived;
  std::int32_t optionalScan;
  bool isFolderADS;
};

struct RecordingSink : ThreatSink {
  std::vector<StoredTrace> stored;
  bool AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner*) override {
    const auto* file = dynamic_cast<const FileTrace*>(&trace);
    stored.push_back({threatId, trace.GetTraceType(), trace.GetTraceKey(), trace.isDerived, trace.optionalScan,
                      file != nullptr && file->isFolderADS});
    return true;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const StoredTrace& t : stored) keys.push_back(t.key);
    return keys;
  }
};
