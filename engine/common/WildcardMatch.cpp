// The wildcard matcher for user-known entity patterns.
//
// A "*" tries the rest of the pattern at each later text position, and each "*" in that
// rest does the same again: done naively that is exponential ("*a*a*a*a*b" against a long
// text). Every step here is determined by (pattern index, text index) except those trials,
// so the match is a search over those pairs: the pattern matches when some trial sequence
// reaches a successful end. Each pair is explored at most once and the search keeps its
// own stack, so time and memory stay polynomial and no input can exhaust the call stack.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/common/StringManipUtils.h"
#include "platform/text.h"

namespace {

class WildcardMatcher {
 public:
  WildcardMatcher(std::string_view pattern, std::string_view text, bool pathMode)
      : pattern_(pattern), text_(text), pathMode_(pathMode) {}

  bool Run() {
    if (Walk(0, 0)) return true;
    while (!trials_.empty()) {
      const Position trial = trials_.back();
      trials_.pop_back();
      if (!FirstVisit(kTrialRow, trial.pattern, trial.text)) continue;
      // Queue the next position before trying this one, so trials go left to right. In
      // path mode a "*" never reaches past a backslash, and the empty rest is not tried.
      const std::size_t next = NextChar(trial.text);
      if (next < text_.size() && !(pathMode_ && text_[trial.text] == '\\')) {
        trials_.push_back({trial.pattern, next});
      }
      if (Walk(trial.pattern, trial.text)) return true;
    }
    return false;
  }

 private:
  struct Position {
    std::size_t pattern;
    std::size_t text;
  };
  static constexpr std::size_t kTrialRow = 0;    // "*" trials of the rest at a pattern index
  static constexpr std::size_t kDotStarRow = 1;  // walks reaching a ".*" at a pattern index

  bool IsDotStar(std::size_t p) const {
    return p + 1 < pattern_.size() && pattern_[p] == '.' && pattern_[p + 1] == '*';
  }

  // One character on, as "?" consumes it; a malformed byte counts as a character.
  std::size_t NextChar(std::size_t t) const {
    std::size_t next = t;
    platform::DecodeUtf8(text_, next);
    if (next <= t) next = t + 1;
    return next < text_.size() ? next : text_.size();
  }

  // True the first time (row, p, t) is seen. A pair seen before either failed or is
  // still queued: a success would have ended the search.
  bool FirstVisit(std::size_t row, std::size_t p, std::size_t t) {
    if (seen_.empty()) seen_.resize(2 * (pattern_.size() + 1));
    std::vector<std::uint64_t>& bits = seen_[2 * p + row];
    if (bits.empty()) bits.resize(text_.size() / 64 + 1);
    std::uint64_t& word = bits[t / 64];
    const std::uint64_t bit = std::uint64_t{1} << (t % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

  // Follows the pattern from (p, t) for as long as the way is determined. A "*" that
  // needs trials queues them and ends the walk.
  bool Walk(std::size_t p, std::size_t t) {
    const std::size_t m = pattern_.size();
    const std::size_t n = text_.size();
    for (;;) {
      if (p == m) return t == n;
      const char c = pattern_[p];
      if (c == '?') {
        if (t == n || (pathMode_ && text_[t] == '\\')) return false;
        t = NextChar(t);
        ++p;
        continue;
      }
      if (c == '*') {
        std::size_t rest = p + 1;
        if (IsDotStar(rest)) rest += 2;  // "*.*" is "*"
        if (rest == m) return !pathMode_ || text_.find('\\', t) == std::string_view::npos;
        if (pathMode_ && pattern_[rest] == '\\') {
          const std::size_t slash = text_.find('\\', t);
          if (slash == std::string_view::npos) return false;
          if (rest + 1 == m) return true;
          p = rest + 1;
          t = slash + 1;
          continue;
        }
        if (t < n) trials_.push_back({rest, t});
        return false;
      }
      const bool dotStar = IsDotStar(p);
      if (dotStar && !FirstVisit(kDotStarRow, p, t)) return false;
      if (t < n && platform::AsciiLower(c) == platform::AsciiLower(text_[t])) {
        // A pattern ending in a backslash matches everything below that folder.
        if (pathMode_ && c == '\\' && p + 1 == m) return true;
        ++p;
        ++t;
        continue;
      }
      if (dotStar) {  // "name.*" also matches "name" alone
        p += 2;
        continue;
      }
      return false;
    }
  }

  std::string_view pattern_;
  std::string_view text_;
  bool pathMode_;
  std::vector<Position> trials_;
  std::vector<std::vector<std::uint64_t>> seen_;  // by 2 * pattern index + row, bit per text index
};

}  // namespace

bool StringManipUtils::WildcardMatch(std::string_view pattern, std::string_view text, bool pathMode) {
  return WildcardMatcher(pattern, text, pathMode).Run();
}
