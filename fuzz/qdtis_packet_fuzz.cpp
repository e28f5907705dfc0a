// Hostile packets through the live source's parsers: a parsed payload always lies inside
// the packet, and a datagram is never also a segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "drivers/qdtis/posix/TisPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qdtis::TisSegmentView segment;
  const bool isSegment = qdtis::ParseTcpSegment(data, size, segment);
  qdtis::TisDatagramView datagram;
  if (qdtis::ParseDatagram(data, size, datagram) && (isSegment || datagram.protocol == 6)) std::abort();
  if (!isSegment) return 0;
  if (segment.payload < data || segment.payloadSize > size ||
      static_cast<std::size_t>(segment.payload - data) > size - segment.payloadSize)
    std::abort();
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < segment.payloadSize; ++i) sum = static_cast<std::uint8_t>(sum ^ segment.payload[i]);
  volatile std::uint8_t sink = sum;
  (void)sink;
  return 0;
}
