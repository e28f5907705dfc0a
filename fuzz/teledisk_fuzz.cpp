// Hostile Teledisk images through the disk-image reader, LZHUF included: the boot sector
// never exceeds its buffer and the decoder never writes past its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugins/Limits.h"
#include "plugins/diskimage/Lzhuf.h"
#include "plugins/diskimage/TeledReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  diskimage::BootSector sector;
  const std::uint32_t status = diskimage::ParseTeledisk(data, size, sector);
  if (status != STAT_OK && status != STAT_NOT_THIS_FORMAT) std::abort();
  if (sector.length > plugin_limits::kTeledMaxSector) std::abort();
  if (status == STAT_OK && sector.length < 128) std::abort();
  const std::size_t bound = 1 + (size % 4096);
  if (diskimage::LzhufDecode(data, size, bound).size() > bound) std::abort();
  return 0;
}
