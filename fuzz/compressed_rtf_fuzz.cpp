// Hostile rich-text bodies: the output is the raw size claimed, which is never more than
// the tokens can yield.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugins/ArchPlugin.h"
#include "plugins/docsplit/CompressedRtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  const std::uint32_t status = docsplit::DecompressRtf(data, size, out);
  if (status != STAT_OK && status != STAT_FATAL_DECODE) std::abort();
  if (status == STAT_OK && out.size() > 8 * size) std::abort();
  if (status != STAT_OK && !out.empty()) std::abort();
  return 0;
}
