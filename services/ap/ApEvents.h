// The event of the protection control, as the report callback raises it.
#pragma once

#include <string>

namespace apsvc {

class IApEvents {
 public:
  virtual void NotifyThreatDetected(int threatId, const std::string& quarantineId, const std::string& name,
                                    const std::string& category, const std::string& object, int level) = 0;

 protected:
  ~IApEvents() = default;
};

}  // namespace apsvc
