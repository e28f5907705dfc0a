// The registry monitor's questions, answered by the driver's registry pre-operations.
#pragma once

#include "drivers/qdapifsm/ApDriver.h"
#include "platform/registry_monitor.h"

namespace qdapifsm {

platform::RegistryMonitor::Decide ApRegistryDecider(ApDriver& driver);

}  // namespace qdapifsm
