// Hostile streams through the installers' bzip2 variant decoder alone: it ends with one of
// its statuses, never writes more than its sink takes, and never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugins/setupunpack/Decoders.h"

namespace {

struct Bounded : setupunpack::ByteSink {
  std::size_t total = 0;
  bool Put(const std::uint8_t*, std::size_t size) override {
    total += size;
    return total <= (std::size_t{8} << 20);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setupunpack::MemorySource in(data, size, 1 + size % 977);
  Bounded out;
  const setupunpack::DecodeEnd end = setupunpack::DecodeBzip2Variant(in, out);
  if (end == setupunpack::DecodeEnd::kStopped && out.total <= (std::size_t{8} << 20)) std::abort();
  return 0;
}
