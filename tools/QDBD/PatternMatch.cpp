#include "tools/QDBD/PatternMatch.h"

#include <vector>

#include "platform/text.h"

namespace qdbd {

namespace {

// Every text position the star can reach from the positions in `from`.
std::vector<char> Star(const std::vector<char>& from, std::string_view text, bool path) {
  std::vector<char> to(from.size(), 0);
  bool run = false;
  for (std::size_t k = 0; k < from.size(); ++k) {
    run = run || from[k];
    to[k] = run;
    if (path && k < text.size() && text[k] == '\\') run = false;
  }
  return to;
}

// The positions one character further, where that character fits.
template <typename Fits>
std::vector<char> Step(const std::vector<char>& from, std::string_view text, Fits fits) {
  std::vector<char> to(from.size(), 0);
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (from[k] && fits(text[k])) to[k + 1] = 1;
  }
  return to;
}

bool Any(const std::vector<char>& set) {
  for (char c : set) {
    if (c) return true;
  }
  return false;
}

}  // namespace

bool PatternMatches(std::string_view pattern, std::string_view text, PatternMode mode) {
  const bool path = mode == PatternMode::Path;
  std::vector<char> at(text.size() + 1, 0);
  at[0] = 1;
  std::size_t i = 0;
  while (i < pattern.size() && Any(at)) {
    const char c = pattern[i];
    if (c == '*') {
      // "**" and "*.*" are one star.
      ++i;
      while (i < pattern.size() && (pattern[i] == '*' || (pattern[i] == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*'))) {
        i += pattern[i] == '*' ? 1 : 2;
      }
      at = Star(at, text, path);
    } else if (c == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      // ".*" may also be left out: "NAME.*" takes "NAME".
      std::vector<char> matched = Star(Step(at, text, [](char t) { return t == '.'; }), text, path);
      for (std::size_t k = 0; k < at.size(); ++k) at[k] = at[k] || matched[k];
      i += 2;
    } else if (c == '?') {
      at = Step(at, text, [path](char t) { return !(path && t == '\\'); });
      ++i;
    } else {
      const char upper = platform::AsciiUpper(c);
      at = Step(at, text, [upper](char t) { return platform::AsciiUpper(t) == upper; });
      ++i;
    }
  }
  if (i < pattern.size()) return false;
  // A folder pattern that matched up to its final backslash takes everything inside.
  if (path && !pattern.empty() && pattern.back() == '\\') return Any(at);
  return at[text.size()] != 0;
}

}  // namespace qdbd
