// UTF-16 texts inside the rootkit engine's records: read within their bounds, and written
// cut to fit with their NUL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/common/Limits.h"
#include "include/QDRECommands.h"
#include "platform/text.h"

namespace record_text {

// The units of text up to its NUL, at most maxUnits of them.
inline std::u16string_view Units(const QDREWChar* text, std::size_t maxUnits) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (n < maxUnits && text[n] != 0) ++n;
  return std::u16string_view(text, n);
}

inline std::string ToUtf8(const QDREWChar* text, std::size_t maxUnits = kMaxPointedTextUnits) {
  return platform::Narrow(text, maxUnits);
}

// At most capacity - 1 units of text, NUL-terminated, never cutting a surrogate pair;
// the rest of the array is zeroed.
template <std::size_t N>
void Store(QDREWChar (&array)[N], std::string_view text) {
  static_assert(N > 0);
  std::u16string wide = platform::Utf8ToUtf16(text);
  std::size_t n = wide.size() < N - 1 ? wide.size() : N - 1;
  if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  for (std::size_t i = 0; i < N; ++i) array[i] = i < n ? static_cast<QDREWChar>(wide[i]) : 0;
}

}  // namespace record_text
