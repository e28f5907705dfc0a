// The formatter takes a hostile format with a fixed set of arguments: it must never
// read past them, whatever conversions the format asks for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/common/Format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view format(reinterpret_cast<const char*>(data), size);
  const char16_t wide[] = u"wide";
  int local = 0;
  (void)Format(format, 42, -7, 3.5, "text", wide, &local, std::uint64_t{1} << 40, 'c', nullptr);
  (void)Format(format);
  return 0;
}
