// Hostile packets through the live source's segment parser: a parsed payload always lies
// inside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "drivers/qdtis/posix/TisPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qdtis::TisSegmentView segment;
  if (!qdtis::ParseTcpSegment(data, size, segment)) return 0;
  if (segment.payload < data || segment.payloadSize > size ||
      static_cast<std::size_t>(segment.payload - data) > size - segment.payloadSize)
    std::abort();
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < segment.payloadSize; ++i) sum = static_cast<std::uint8_t>(sum ^ segment.payload[i]);
  volatile std::uint8_t sink = sum;
  (void)sink;
  return 0;
}
