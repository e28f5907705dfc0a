// Listing patterns against names, both from the input (pattern, NUL, name): whatever the
// stars and dots, the match ends, and a star alone matches every name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/find.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  platform::MatchesFindPattern(pattern, name);
  if (!platform::MatchesFindPattern("*", name)) std::abort();
  return 0;
}
