#include "Patterns.h"

#include <algorithm>
#include <vector>

namespace lurca {

namespace {

constexpr std::size_t kMaxPatternText = 8192;
constexpr std::uint64_t kMaxGap = 65535;
constexpr int kMaxDepth = 8;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint64_t AddWidth(std::uint64_t a, std::uint64_t b) {
  return (a == kUnbounded || b == kUnbounded || a > kUnbounded - b) ? kUnbounded : a + b;
}

struct Sequence {
  std::string canonical;
  std::string expression;
  std::uint64_t minWidth = 0;
  std::uint64_t maxWidth = 0;
  std::uint64_t fixedBytes = 0;  // fewest fully fixed bytes on any path
  std::uint64_t partsWidth = 0;  // maxWidth with every "*" counted as nothing
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Parse(Sequence& out, std::string& error) {
    if (!ParseSequence(out, 0, error)) return false;
    SkipBlanks();
    if (pos_ != text_.size()) return Fail(error, "unexpected '" + std::string(1, text_[pos_]) + "'");
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool Fail(std::string& error, const std::string& what) {
    error = what + " at column " + std::to_string(pos_ + 1);
    return false;
  }

  static std::string Escaped(int value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {'\\', 'x', kDigits[(value >> 4) & 15], kDigits[value & 15]};
  }

  static void AppendByteClass(std::string& expression, int high, int low) {
    if (high >= 0 && low >= 0) {
      expression += Escaped(high * 16 + low);
    } else if (high >= 0) {
      expression += "[" + Escaped(high * 16) + "-" + Escaped(high * 16 + 15) + "]";
    } else if (low >= 0) {
      expression += "[";
      for (int h = 0; h < 16; ++h) expression += Escaped(h * 16 + low);
      expression += "]";
    } else {
      expression += ".";
    }
  }

  bool ParseNumber(std::uint64_t& value, std::string& error) {
    const std::size_t start = pos_;
    value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      if (value > kMaxGap) return Fail(error, "gap longer than 65535");
      ++pos_;
    }
    if (pos_ == start) return Fail(error, "number expected");
    return true;
  }

  void Join(Sequence& into, const Sequence& item, bool blank) {
    if (blank && !into.canonical.empty()) into.canonical += ' ';
    into.canonical += item.canonical;
    into.expression += item.expression;
    into.minWidth = AddWidth(into.minWidth, item.minWidth);
    into.maxWidth = AddWidth(into.maxWidth, item.maxWidth);
    into.partsWidth = AddWidth(into.partsWidth, item.partsWidth);
    into.fixedBytes += item.fixedBytes;
  }

  bool ParseSequence(Sequence& out, int depth, std::string& error) {
    if (depth > kMaxDepth) return Fail(error, "alternatives nested too deeply");
    for (;;) {
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] == '|' || text_[pos_] == ')') return true;
      if (++items_ > 4096) return Fail(error, "pattern too long");
      const char c = text_[pos_];
      Sequence item;
      if (c == '*') {
        ++pos_;
        item.canonical = "*";
        item.expression = ".*";
        item.maxWidth = kUnbounded;
      } else if (c == '{') {
        ++pos_;
        std::uint64_t low = 0;
        if (!ParseNumber(low, error)) return false;
        std::uint64_t high = low;
        if (pos_ < text_.size() && text_[pos_] == '-') {
          ++pos_;
          if (!ParseNumber(high, error)) return false;
        }
        if (pos_ >= text_.size() || text_[pos_] != '}') return Fail(error, "'}' expected");
        ++pos_;
        if (high < low || high == 0) return Fail(error, "empty or reversed gap");
        item.canonical = "{" + std::to_string(low) + (high != low ? "-" + std::to_string(high) : "") + "}";
        item.expression = ".{" + std::to_string(low) + (high != low ? "," + std::to_string(high) : "") + "}";
        item.minWidth = low;
        item.maxWidth = item.partsWidth = high;
      } else if (c == '(') {
        ++pos_;
        std::vector<Sequence> alternatives;
        for (;;) {
          Sequence alternative;
          if (!ParseSequence(alternative, depth + 1, error)) return false;
          if (alternative.minWidth == 0 && alternative.maxWidth == 0) return Fail(error, "empty alternative");
          alternatives.push_back(std::move(alternative));
          if (pos_ < text_.size() && text_[pos_] == '|') {
            ++pos_;
            continue;
          }
          if (pos_ < text_.size() && text_[pos_] == ')') {
            ++pos_;
            break;
          }
          return Fail(error, "')' expected");
        }
        item.canonical = "(";
        item.expression = "(?:";
        item.minWidth = kUnbounded;
        item.fixedBytes = kUnbounded;
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
          const Sequence& a = alternatives[i];
          if (i > 0) {
            item.canonical += "|";
            item.expression += "|";
          }
          item.canonical += a.canonical;
          item.expression += a.expression;
          item.minWidth = std::min(item.minWidth, a.minWidth);
          item.maxWidth = std::max(item.maxWidth, a.maxWidth);
          item.partsWidth = std::max(item.partsWidth, a.partsWidth);
          item.fixedBytes = std::min(item.fixedBytes, a.fixedBytes);
        }
        item.canonical += ")";
        item.expression += ")";
      } else {
        if (pos_ + 1 >= text_.size()) return Fail(error, "half a byte");
        const char c2 = text_[pos_ + 1];
        const int high = c == '?' ? -1 : HexValue(c);
        const int low = c2 == '?' ? -1 : HexValue(c2);
        if ((c != '?' && high < 0) || (c2 != '?' && low < 0)) return Fail(error, "hex byte expected");
        pos_ += 2;
        item.canonical = {c == '?' ? '?' : "0123456789ABCDEF"[high], c2 == '?' ? '?' : "0123456789ABCDEF"[low]};
        AppendByteClass(item.expression, high, low);
        item.minWidth = item.maxWidth = item.partsWidth = 1;
        item.fixedBytes = (high >= 0 && low >= 0) ? 1 : 0;
      }
      Join(out, item, true);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int items_ = 0;
};

bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0 || digit >= base) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);  // 16 digits fit
  }
  return true;
}

}  // namespace

bool CompilePattern(std::string_view text, CompiledPattern& out, std::string& error) {
  if (text.size() > kMaxPatternText) {
    error = "pattern text too long";
    return false;
  }
  Sequence sequence;
  Parser parser(text);
  if (!parser.Parse(sequence, error)) return false;
  if (sequence.fixedBytes < 2) {
    error = "a pattern needs at least two fixed bytes on every path";
    return false;
  }
  out.canonical = std::move(sequence.canonical);
  out.expression = std::move(sequence.expression);
  out.minWidth = sequence.minWidth;
  out.maxWidth = sequence.maxWidth;
  out.partsWidth = sequence.partsWidth;
  return true;
}

bool ParseOffsetRange(std::string_view text, OffsetRange& out, std::string& error) {
  if (text == "any") {
    out = OffsetRange{};
    return true;
  }
  constexpr std::uint64_t kMaxOffset = std::uint64_t{1} << 48;
  const std::size_t dash = text.find('-');
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const bool ok = dash == std::string_view::npos
                      ? (ParseUnsigned(text, first) && (last = first, true))
                      : (ParseUnsigned(text.substr(0, dash), first) && ParseUnsigned(text.substr(dash + 1), last));
  if (!ok || last < first || last > kMaxOffset) {
    error = "offset must be any, N or N-M";
    return false;
  }
  out.first = first;
  out.last = last;
  return true;
}

std::string FormatOffsetRange(const OffsetRange& range) {
  if (range.IsAny()) return "any";
  if (range.first == range.last) return std::to_string(range.first);
  return std::to_string(range.first) + "-" + std::to_string(range.last);
}

}  // namespace lurca
