// Record values as the uploads and the console's reports both name them.
#pragma once

#include <optional>
#include <string>

namespace hwul {

// Who quarantined an item, from its quarantine record's Source as each writer stores it:
// 0 "Scanner" (a scan), 1 and 2 "Realtime Protection" (2 as the protection service writes
// it, 1 in older records), 3 "User" (a file the user quarantined by hand through the
// protection service); none for any other or a missing source.
std::optional<std::string> QuarantinedByText(const std::optional<int>& source);

}  // namespace hwul
