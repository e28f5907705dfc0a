#include "services/frame/BusText.h"

#include "platform/text.h"

namespace svcframe {

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = platform::DecodeUtf8(text, pos);
    // D-Bus refuses NUL inside a string as well; surrogates are not characters.
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    platform::AppendUtf8(out, c);
  }
  return out;
}

}  // namespace svcframe
