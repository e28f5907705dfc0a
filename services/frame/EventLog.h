// The services' event log: start and stop lines to the system log under the service's
// name (information level), and to standard output as well when the program does not run
// as a service.
#pragma once

#include <string_view>

namespace svcframe {

// Texts the frame writes.
inline constexpr std::string_view kServiceStarted = "Service started";
inline constexpr std::string_view kServiceStopped = "Service stopped";

// At most 255 characters of the text are written.
void LogEvent(std::string_view serviceName, std::string_view text, bool alsoToConsole);

}  // namespace svcframe
