// The 8-byte CRC8 value of a scanned object, as two 32-bit words; 0, 0 when none was computed.
#pragma once

#include <cstdint>

struct QdfwCRC8 {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

inline bool operator==(const QdfwCRC8& a, const QdfwCRC8& b) { return a.low == b.low && a.high == b.high; }
