// Limits of the remote-management protocol, kept in one place.
#pragma once

#include <cstddef>

namespace hwremote {

// One request is one receive of at most this many bytes.
inline constexpr std::size_t kMaxRequestBytes = 20;
// The acknowledgement: this many zero bytes.
inline constexpr std::size_t kAckBytes = 30;
// A policy body larger than this is refused: settings files are a few kilobytes, and the
// size comes from the peer.
inline constexpr long kMaxPolicyBodyBytes = 1L << 20;

}  // namespace hwremote
