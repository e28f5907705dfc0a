// The event of the protection control, as the report callback raises it.
#pragma once

#include <cstdint>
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
  std::uint32_t processId = 0;  // the process whose operation was examined (its user is told; 0 unknown)
};

class IApEvents {
 public:
  virtual void NotifyThreatDetected(const ApThreatNotice& threat) = 0;

 protected:
  ~IApEvents() = default;
};

}  // namespace apsvc
