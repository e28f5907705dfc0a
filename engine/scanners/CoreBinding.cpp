#include "engine/scanners/CoreBinding.h"

#include <atomic>

namespace {
std::atomic<LurcaInterface*> gPublished{nullptr};
}  // namespace

std::recursive_mutex& EngineCriticalSection() {
  static std::recursive_mutex section;
  return section;
}

LurcaInterface* GetLurcaInterface() { return gPublished.load(); }

void PublishLurcaInterface(LurcaInterface* lurca) { gPublished.store(lurca); }
