#include "tools/QDBD/PatternMatch.h"

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace qdbd {

namespace {

// A set of text positions (0 to the text's length), one bit each.
class Positions {
 public:
  explicit Positions(std::size_t count) : count_(count), words_((count + 63) / 64, 0) {}

  void Set(std::size_t k) { words_[k / 64] |= std::uint64_t{1} << (k % 64); }
  bool Test(std::size_t k) const { return (words_[k / 64] >> (k % 64)) & 1; }
  bool Any() const {
    for (std::uint64_t w : words_) {
      if (w != 0) return true;
    }
    return false;
  }
  void Clear() { std::fill(words_.begin(), words_.end(), 0); }
  // Positions first to last, both included.
  void SetRange(std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last && k < count_;) {
      if (k % 64 == 0 && last - k >= 63) {
        words_[k / 64] = ~std::uint64_t{0};
        k += 64;
      } else {
        Set(k++);
      }
    }
  }
  // The lowest position at or after first and at most last; count_ when none.
  std::size_t Lowest(std::size_t first, std::size_t last) const {
    for (std::size_t word = first / 64; word < words_.size() && word * 64 <= last; ++word) {
      std::uint64_t w = words_[word];
      if (word == first / 64) w &= ~std::uint64_t{0} << (first % 64);
      if (w != 0) {
        const std::size_t k = word * 64 + static_cast<std::size_t>(std::countr_zero(w));
        return k <= last ? k : count_;
      }
    }
    return count_;
  }
  // to = (this & mask) moved one position on.
  void StepInto(const Positions& mask, Positions& to) const {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::uint64_t w = words_[i] & mask.words_[i];
      to.words_[i] = (w << 1) | carry;
      carry = w >> 63;
    }
    to.Trim();
  }
  void Merge(const Positions& other) {
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  }

 private:
  void Trim() {
    if (count_ % 64 != 0) words_.back() &= (std::uint64_t{1} << (count_ % 64)) - 1;
  }
  std::size_t count_;
  std::vector<std::uint64_t> words_;
};

// What the pattern runs over: which positions hold which character, and where the
// backslashes cut the text into the pieces a path-mode star stays within.
class Text {
 public:
  Text(std::string_view text, bool path) : text_(text), any_(text.size() + 1) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (!(path && text[k] == '\\')) any_.Set(k);
    }
    std::size_t start = 0;
    for (std::size_t k = 0; k <= text.size(); ++k) {
      if (k == text.size() || (path && text[k] == '\\')) {
        pieces_.push_back({start, k});
        start = k + 1;
      }
    }
  }
  std::size_t Count() const { return text_.size() + 1; }
  const Positions& Any() const { return any_; }
  // The positions holding the character, letters without case; built once each.
  const Positions& Holding(char c) {
    const unsigned char key = static_cast<unsigned char>(platform::AsciiUpper(c));
    if (!holding_[key].empty()) return holding_[key].front();
    Positions positions(Count());
    for (std::size_t k = 0; k < text_.size(); ++k) {
      if (platform::AsciiUpper(text_[k]) == static_cast<char>(key)) positions.Set(k);
    }
    holding_[key].push_back(std::move(positions));
    return holding_[key].front();
  }
  // A star from each position reaches every later one of its piece (name mode: the text).
  void Star(const Positions& from, Positions& to) const {
    to.Clear();
    for (const auto& [first, last] : pieces_) {
      const std::size_t start = from.Lowest(first, last);
      if (start <= last) to.SetRange(start, last);
    }
  }

 private:
  std::string_view text_;
  Positions any_;
  std::vector<std::pair<std::size_t, std::size_t>> pieces_;
  std::array<std::vector<Positions>, 256> holding_;
};

}  // namespace

bool PatternMatches(std::string_view pattern, std::string_view text, PatternMode mode) {
  const bool path = mode == PatternMode::Path;
  Text subject(text, path);
  Positions at(subject.Count());
  Positions next(subject.Count());
  Positions scratch(subject.Count());
  at.Set(0);
  std::size_t i = 0;
  while (i < pattern.size() && at.Any()) {
    const char c = pattern[i];
    if (c == '*') {
      // "**" and "*.*" are one star.
      ++i;
      while (i < pattern.size() &&
             (pattern[i] == '*' || (pattern[i] == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*'))) {
        i += pattern[i] == '*' ? 1 : 2;
      }
      subject.Star(at, next);
    } else if (c == '.' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      // ".*" may also be left out: "NAME.*" takes "NAME".
      at.StepInto(subject.Holding('.'), scratch);
      subject.Star(scratch, next);
      next.Merge(at);
      i += 2;
    } else {
      at.StepInto(c == '?' ? subject.Any() : subject.Holding(c), next);
      ++i;
    }
    std::swap(at, next);
  }
  if (i < pattern.size()) return false;
  // A folder pattern that matched up to its final backslash takes everything inside.
  if (path && !pattern.empty() && pattern.back() == '\\') return at.Any();
  return at.Test(text.size());
}

}  // namespace qdbd
