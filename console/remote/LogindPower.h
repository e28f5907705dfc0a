// The machine's power through the system's session manager (logind on the system bus):
// a request it may refuse or delay for its inhibitors; never forced.
#pragma once

#include "console/remote/PolicyPorts.h"

namespace hwremote {

class LogindPower : public PowerPort {
 public:
  bool Reboot() override;
  bool PowerOff() override;
};

}  // namespace hwremote
