#include "engine/threat/adapters/CoreBinding.h"

#include <atomic>

namespace {
std::atomic<LurcaInterface*> gPublished{nullptr};
std::atomic<QDRECallEntry> gRootkitEntry{nullptr};
}  // namespace

std::recursive_mutex& EngineCriticalSection() {
  static std::recursive_mutex section;
  return section;
}

LurcaInterface* GetLurcaInterface() { return gPublished.load(); }

void PublishLurcaInterface(LurcaInterface* lurca) { gPublished.store(lurca); }

QDRECallEntry GetRootkitEngineEntry() { return gRootkitEntry.load(); }

void PublishRootkitEngineEntry(QDRECallEntry entry) { gRootkitEntry.store(entry); }
