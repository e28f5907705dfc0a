// Hostile version blocks through VerQueryValue: whatever the lengths inside claim, a value
// found lies wholly inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/version_info.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

volatile unsigned gSink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const struct {
    const char* path;
    std::size_t unit;  // bytes per unit of the answered length
  } queries[] = {
      {"\\", 1},
      {"\\VarFileInfo\\Translation", 1},
      {"\\StringFileInfo\\040904B0\\FileVersion", 2},
      {"\\StringFileInfo\\040904b0\\ProductName", 2},
      {"\\a\\b\\c\\d\\e\\f", 1},
  };
  for (const auto& query : queries) {
    const void* value = nullptr;
    UINT length = 0;
    if (!platform::VerQueryValue(data, static_cast<DWORD>(size), query.path, &value, &length)) continue;
    const auto* at = static_cast<const std::uint8_t*>(value);
    Check(at >= data && at <= data + size);
    const std::size_t offset = static_cast<std::size_t>(at - data);
    // A text value's length counts UTF-16 units, a binary one's bytes: either way no
    // more than the block holds after it.
    Check(std::size_t{length} <= size - offset);
    unsigned sum = 0;
    const std::size_t bytes = std::size_t{length} * query.unit;
    for (std::size_t i = 0; i < bytes && i < size - offset; ++i) sum += at[i];
    gSink = sum;
  }
  return 0;
}
