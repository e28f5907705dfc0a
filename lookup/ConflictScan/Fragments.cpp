#include "lookup/ConflictScan/Fragments.h"

namespace conflictscan {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper;
}

std::vector<std::u16string> ParseFragments(std::u16string_view text) {
  // The plaintext is a C string: a null ends it.
  text = text.substr(0, text.find(u'\0'));
  std::u16string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      joined.push_back(u';');
      ++i;
    } else {
      joined.push_back(text[i]);
    }
  }
  std::vector<std::u16string> fragments;
  std::size_t pos = 0;
  while (pos < joined.size()) {
    if (joined[pos] == u';') {
      ++pos;
      continue;
    }
    std::size_t end = joined.find(u';', pos);
    if (end == std::u16string::npos) end = joined.size();
    std::size_t first = pos;
    std::size_t last = end;
    while (first < last && IsBlank(joined[first])) ++first;
    while (last > first && IsBlank(joined[last - 1])) --last;
    if (first == last) break;
    fragments.push_back(UpperAscii(std::u16string_view(joined).substr(first, last - first)));
    pos = end;
  }
  return fragments;
}

}  // namespace conflictscan
