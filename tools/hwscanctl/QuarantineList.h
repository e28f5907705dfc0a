// `hwscanctl list`: the quarantine records the protection service lets the caller see,
// one row each: id, date, threat, owner and the original path in host form.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace hwscanctl {

struct QuarantineRow {
  std::string id;
  std::string date;            // as stored: "%Y-%m-%dT%H:%M:%S", UTC
  std::string threat;          // the threat's name
  std::optional<uid_t> owner;  // whose the quarantined files were, when all were one user's
  std::string path;            // the first object's original path, as the record gives it
  std::size_t more = 0;        // further objects of the record
};

// A record text as the service gives it; nullopt when it is no quarantine record.
std::optional<QuarantineRow> ReadQuarantineRow(std::string_view record);

// The listing: a header, then one line per row in the order given, with columns
// separated by two blanks. `hostPath` maps a drive path to the host's form, `userName` a
// uid to a name. Records that do not read are left out.
std::string QuarantineListing(const std::vector<std::string>& records,
                              const std::function<std::string(std::string_view)>& hostPath,
                              const std::function<std::string(uid_t)>& userName);

}  // namespace hwscanctl
