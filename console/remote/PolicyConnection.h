// One remote-management connection: requests read one receive at a time, commands run,
// policy bodies gathered and saved, acknowledgements sent.
#pragma once

#include <cstddef>
#include <string>

#include "console/remote/PolicyCommands.h"

namespace hwremote {

// The connection's socket as the loop sees it.
class PolicyChannel {
 public:
  virtual ~PolicyChannel() = default;
  // At most size bytes into buffer: the count received, 0 when the peer has closed, a
  // negative value when the receive failed.
  virtual long Receive(char* buffer, std::size_t size) = 0;
  // All of the bytes, or false.
  virtual bool Send(const char* bytes, std::size_t size) = 0;
};

// Serves requests until "Close", the peer closing, a failed receive (acknowledged), a
// refused header or a failure of an action. The caller closes the socket afterwards.
void DeployPolicyThreadProc(PolicyChannel& channel, PolicyCommands& commands);

}  // namespace hwremote
