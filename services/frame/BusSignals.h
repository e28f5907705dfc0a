// Signals meant for some clients only: each destination gets its own copy, addressed to
// it, so the bus hands it to nobody else (a broadcast reaches every subscriber).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <set>
#include <string>

namespace svcframe {

template <class... Args>
void EmitTo(sdbus::IObject& object, const char* interfaceName, const char* signalName,
            const std::set<std::string>& destinations, const Args&... args) {
  for (const std::string& destination : destinations) {
    sdbus::Signal signal = object.createSignal(interfaceName, signalName);
    (signal << ... << args);
    signal.setDestination(destination);
    object.emitSignal(signal);
  }
}

}  // namespace svcframe
