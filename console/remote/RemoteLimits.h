// Limits of the remote-management protocol and of its listener, kept in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace hwremote {

// One request is one receive of at most this many bytes.
inline constexpr std::size_t kMaxRequestBytes = 20;
// The acknowledgement: this many zero bytes.
inline constexpr std::size_t kAckBytes = 30;
// A policy body larger than this is refused: settings files are a few kilobytes, and the
// size comes from the peer.
inline constexpr long kMaxPolicyBodyBytes = 1L << 20;
// Connections waiting to be accepted.
inline constexpr int kListenBacklog = 16;

// What one peer may hold of the listener: the wire carries no proof of who sends, so a
// peer gets few connections and little time.
struct ConnectionLimits {
  std::size_t connections = 4;                // served at once; more are refused
  std::chrono::milliseconds request{60'000};  // to send the next request
  std::chrono::milliseconds body{60'000};     // to send a policy body whole
};

}  // namespace hwremote
