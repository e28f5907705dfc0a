// Files real-time protection took from under the scan: the scan's open was refused and
// the file quarantined meanwhile. Such a file is a threat protection found, never an
// object the scan could not look at; the protection service's quarantine records (those
// its caller may see) name the threat.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hwscan {

struct ProtectionFinding {
  std::string threat;
  std::string category;
  std::int32_t threatId = 0;
  std::string item;  // the file as the record names it
};

// The ids of the records given (records that do not parse have none).
std::set<std::string> RecordIds(const std::vector<std::string>& records);

// For each of `items` (host paths), the finding of a record made by real-time protection
// that is not among `before`, whose file `hostOf` (a drive path to its host path) makes
// that item. Items no such record names are left out.
std::vector<ProtectionFinding> FindQuarantinedByProtection(const std::vector<std::string>& records,
                                                           const std::set<std::string>& before,
                                                           const std::vector<std::string>& items,
                                                           const std::function<std::string(std::string_view)>& hostOf);

}  // namespace hwscan
