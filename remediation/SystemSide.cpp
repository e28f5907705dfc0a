#include "remediation/SystemSide.h"

#include "platform/text.h"

namespace rem {

std::string Narrow(const RemWChar* text) {
  if (text == nullptr) return {};
  const std::size_t units = TextUnits(text);
  if (units == SIZE_MAX) return {};
  return platform::Utf16ToUtf8(std::u16string_view(text, units));
}

bool Present(const RemWChar* text) { return text != nullptr && text[0] != 0; }

std::u16string Wide(std::string_view text) { return platform::Utf8ToUtf16(text); }

}  // namespace rem
