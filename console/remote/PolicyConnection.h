// One remote-management connection: requests read one receive at a time, commands run,
// policy bodies gathered and saved, acknowledgements sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "console/remote/PolicyCommands.h"
#include "console/remote/RemoteLimits.h"

namespace hwremote {

// The connection's socket as the loop sees it.
class PolicyChannel {
 public:
  // What Receive answers once the deadline has passed.
  static constexpr long kTimedOut = -2;

  virtual ~PolicyChannel() = default;
  // At most size bytes into buffer: the count received, 0 when the peer has closed,
  // kTimedOut once the deadline has passed, another negative value when the receive failed.
  virtual long Receive(char* buffer, std::size_t size) = 0;
  // All of the bytes, or false.
  virtual bool Send(const char* bytes, std::size_t size) = 0;
  // Receives from now on end at this moment.
  virtual void SetDeadline(std::chrono::steady_clock::time_point) {}
};

// One line of the journal.
using JournalSink = std::function<void(std::string_view line)>;

// What a connection knows beyond its socket.
struct ConnectionContext {
  std::string peer;  // the peer's address, for the journal
  ConnectionLimits limits;
  JournalSink journal;  // one line per command or policy accepted and per refusal; none: not kept
};

// Serves requests until "Close", the peer closing, a failed receive (acknowledged), a
// refused header, a deadline passed or a failure of an action. The caller closes the
// socket afterwards.
void DeployPolicyThreadProc(PolicyChannel& channel, PolicyCommands& commands, const ConnectionContext& context = {});

}  // namespace hwremote
