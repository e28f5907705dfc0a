// Hostile installer stream names: decoding never grows past two characters a unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/pkgstreams/MsiNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  std::u16string out;
  const bool ok = pkgstreams::DecodeStreamName(units.data(), units.size(), out);
  if (out.size() > 2 * units.size() || (!ok && !out.empty())) std::abort();
  pkgstreams::Qualifies(2, units.data(), units.size());
  return 0;
}
