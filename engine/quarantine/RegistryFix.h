// The registry side of a quarantine record, as far as the record needs it now: a record
// holds one, the restore walk hands it each registry fix. Until the registry fixes are
// built, a registry fix is never restored (the restore fails and the record is kept).
#pragma once

#include <cstdint>
#include <string>

#include "engine/quarantine/CleanerFix.h"
#include "platform/registry.h"
#include "platform/win_types.h"

namespace quarantine {

// A registry location as a record holds it: hive, key, value name, value type (-1 for a
// whole key) and the value data as hex text.
struct RegEntryStruct {
  HKEY hive = nullptr;
  std::string key;
  std::string valueName;
  std::int32_t valueType = -1;
  std::string valueData;
};

class RegistryFix : public CleanerFix {
 public:
  ~RegistryFix() override { CleanerFix::SetDefaults(); }
  // Not handled yet: false, so that nothing counts as restored that was not.
  bool RestoreRegistryEntry(std::uint32_t actionType, const RegEntryStruct& original,
                            const RegEntryStruct& quarantined);
};

}  // namespace quarantine
