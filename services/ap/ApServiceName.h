// The protection service's name: its program, and the tag of its system-log lines.
#pragma once

namespace apsvc {

inline constexpr const char* kApServiceName = "HarrowindAPSvc";

}  // namespace apsvc
