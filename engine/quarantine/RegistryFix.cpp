#include "engine/quarantine/RegistryFix.h"

#include "engine/common/ScopeTrace.h"

namespace quarantine {

bool RegistryFix::RestoreRegistryEntry(std::uint32_t actionType, const RegEntryStruct& original,
                                       const RegEntryStruct& /*quarantined*/) {
  static constexpr const char* kName = "RegistryFix::RestoreRegistryEntry";
  ScopeTrace trace(kName);
  trace.LogError("%s: registry fix action<%u> key<%s> value<%s> is not handled; the record is kept", kName,
                 actionType, original.key, original.valueName);
  return false;
}

}  // namespace quarantine
