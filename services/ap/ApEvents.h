// The event of the protection control, as the report callback raises it.
#pragma once

#include <cstdint>
#include <string>

namespace apsvc {

class IApEvents {
 public:
  // processId: the process whose operation was examined (its user is told; 0 unknown).
  virtual void NotifyThreatDetected(int threatId, const std::string& quarantineId, const std::string& name,
                                    const std::string& category, const std::string& object, int level,
                                    std::uint32_t processId) = 0;

 protected:
  ~IApEvents() = default;
};

}  // namespace apsvc
