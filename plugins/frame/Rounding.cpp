#include "plugins/frame/Rounding.h"

#include "plugins/frame/Diagnostics.h"

std::uint64_t ublRoundDown(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) {
    ublDiag("ublRoundDown: invalid zero alignment!\n");
    return value;
  }
  if ((alignment & (alignment - 1)) == 0) return value & ~(alignment - 1);
  return value / alignment * alignment;
}

std::uint64_t ublRoundUp(std::uint64_t value, std::uint64_t alignment) {
  return ublRoundDown(value + alignment - 1, alignment);
}
