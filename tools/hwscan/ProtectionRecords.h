// The protection service's quarantine records, asked on the system bus as the user who runs
// the scan: the service answers with those the caller may see.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hwscan {

// None when the service cannot be asked (no bus, refused, no answer within seconds).
std::optional<std::vector<std::string>> ProtectionQuarantineRecords();

}  // namespace hwscan
