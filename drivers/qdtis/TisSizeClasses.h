// The fixed size classes records and buffers are taken from, so that neither grows by
// small steps: event records of 392, 2184 or 8328 bytes (the 136-byte fixed part plus up
// to 256, 2048 or 8192 data bytes), buffer blocks of 256, 2048 or 8192 bytes and larger
// ones of their exact size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/qdtis/TisLimits.h"
#include "drivers/qdtis/TisRecords.h"

namespace qdtis {

constexpr std::size_t TisEventBlockSize(std::uint32_t kind, std::size_t dataLength) {
  if (kind != kKindData || dataLength <= kSmallEventData) return kEventFixedBytes + kSmallEventData;
  if (dataLength <= kMediumEventData) return kEventFixedBytes + kMediumEventData;
  return kEventFixedBytes + kMaxEventData;
}

constexpr std::size_t TisBufferBlockSize(std::size_t size) {
  if (size <= kSmallEventData) return kSmallEventData;
  if (size <= kMediumEventData) return kMediumEventData;
  if (size <= kMaxEventData) return kMaxEventData;
  return size;
}

static_assert(TisEventBlockSize(kKindConnection, 0) == 392);
static_assert(TisEventBlockSize(kKindData, 257) == 2184);
static_assert(TisEventBlockSize(kKindData, 2049) == 8328);

}  // namespace qdtis
