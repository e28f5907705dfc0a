// Reads the boot sector (cylinder 0, head 0, sector 1) of a Teledisk image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/ArchPlugin.h"

namespace diskimage {

struct BootSector {
  std::uint8_t bytes[1024] = {};
  std::uint32_t length = 0;
};

// Parses an image whose header and rest are given; STAT_OK or STAT_NOT_THIS_FORMAT.
// Everything is bounds-checked: data that ends early is not an image.
std::uint32_t ParseTeledisk(const std::uint8_t* data, std::size_t size, BootSector& sector);

// Reads what the parse can need from the stream's position on, then parses it.
std::uint32_t ReadTeledisk(cAbstractStream& stream, BootSector& sector);

}  // namespace diskimage
