// The network filter's sizes and bounds in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdtis {

// Each endpoint table holds this many; past them endpoints go unrecorded.
inline constexpr std::size_t kConnectionSlots = 16384;
inline constexpr std::size_t kAddressSlots = 16384;
// The most IP addresses the filter takes from the transport's address table.
inline constexpr std::uint32_t kMaxIpAddresses = 4096;
inline constexpr std::uint32_t kReaderSlots = 32;
inline constexpr std::uint32_t kEventBufferTag = 0xA1B2C3D4;

// The delivery loop waits this long for the client to take a record.
inline constexpr std::int64_t kTakeTimeoutMs = 40000;
// Watchdog: timer 1 first after 2 ms, then every 15 s; timer 2 once, 20 s after timer 1
// found no heartbeat.
inline constexpr std::int64_t kWatchdogFirstMs = 2;
inline constexpr std::int64_t kWatchdogPeriodMs = 15000;
inline constexpr std::int64_t kWatchdogGraceMs = 20000;

// Record size classes: the fixed part plus up to 256, 2048 or 8192 data bytes.
inline constexpr std::size_t kSmallEventData = 256;
inline constexpr std::size_t kMediumEventData = 2048;

// Outstanding buffers plus pending events above 100 x (system size + 1) hold the traffic.
inline constexpr std::uint32_t FlowLimit(std::uint32_t systemSize) { return 100 * systemSize + 100; }

}  // namespace qdtis
