#include "drivers/qdapifsm/ApRegistrySource.h"

namespace qdapifsm {

platform::RegistryMonitor::Decide ApRegistryDecider(ApDriver& driver) {
  return [&driver](const platform::RegistryChange& change) {
    if (change.kind == platform::RegistryChange::CreateKey) {
      return driver.RegistryPreCreateKey(change.processId, change.keyPath) != STATUS_ACCESS_DENIED;
    }
    return driver.RegistryPreSetValue({.processId = change.processId,
                                       .keyPath = change.keyPath,
                                       .valueName = change.valueName,
                                       .type = change.type,
                                       .data = change.data.data(),
                                       .size = change.data.size()}) != STATUS_ACCESS_DENIED;
  };
}

}  // namespace qdapifsm
