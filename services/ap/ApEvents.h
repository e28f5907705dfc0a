// The event of the protection control, as the report callback raises it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace apsvc {

// A threat the protection found in an operation.
struct ApThreatNotice {
  int threatId = 0;
  std::string quarantineId;  // empty when nothing was quarantined
  std::string name;
  std::string category;
  std::string object;
  int level = 0;
  std::uint32_t processId = 0;       // the process whose operation was examined (0 unknown)
  std::optional<uid_t> processUser;  // that process's user, who is told; none when unknown
};

class IApEvents {
 public:
  virtual void NotifyThreatDetected(const ApThreatNotice& threat) = 0;

 protected:
  ~IApEvents() = default;
};

}  // namespace apsvc
