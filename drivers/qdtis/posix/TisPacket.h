// The TCP segment inside an IPv4 packet as the live source reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdtis {

struct TisSegmentView {
  std::uint32_t src = 0, dst = 0;      // network order
  std::uint16_t sport = 0, dport = 0;  // network order
  std::uint32_t seq = 0, ack = 0;      // host order
  bool syn = false, ack_flag = false, fin = false, rst = false;
  const std::uint8_t* payload = nullptr;
  std::size_t payloadSize = 0;
  // The packet holds fewer bytes than its header states (the queue copies at most
  // 65531): the payload seen is not the payload sent.
  bool truncated = false;
};

// False for anything but a whole IPv4 TCP segment: headers of their stated lengths
// inside the packet's total length, which itself lies inside size.
bool ParseTcpSegment(const std::uint8_t* packet, std::size_t size, TisSegmentView& segment);

// An IPv4 packet of any other protocol: a UDP datagram with its ports, or a raw IP packet.
struct TisDatagramView {
  std::uint8_t protocol = 0;
  std::uint32_t src = 0, dst = 0;      // network order
  std::uint16_t sport = 0, dport = 0;  // network order; UDP only
};

// False for a TCP packet, a fragment past the first, or anything but an IPv4 header of its
// stated length inside the packet (and, for UDP, a whole UDP header after it).
bool ParseDatagram(const std::uint8_t* packet, std::size_t size, TisDatagramView& datagram);

}  // namespace qdtis
