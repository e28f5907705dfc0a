// Byte patterns of the definitions: hex bytes with wildcards, gaps and alternatives, and
// the offsets where a pattern may start. Each pattern becomes one expression of the
// multi-pattern automaton.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace lurca {

inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// Where the first byte of a match may lie, inclusive.
struct OffsetRange {
  std::uint64_t first = 0;
  std::uint64_t last = kUnbounded;
  bool IsAny() const { return first == 0 && last == kUnbounded; }
};

struct CompiledPattern {
  std::string canonical;   // the pattern text in its one spelling
  std::string expression;  // the automaton's expression
  std::uint64_t minWidth = 0;
  std::uint64_t maxWidth = 0;  // kUnbounded with a "*"
  // The widest the parts between its "*"s can be, added up: however long a run of zeros,
  // this many of them hold every way the pattern can sit in it.
  std::uint64_t partsWidth = 0;
};

// Syntax: "4D 5A" bytes, "4?" and "?D" half-byte wildcards, "??" any byte, "{n}" and
// "{n-m}" gaps of any bytes, "*" any run of bytes, "(A|B C)" alternatives. Blanks between
// items are optional. A pattern must hold at least two fixed bytes on every path.
bool CompilePattern(std::string_view text, CompiledPattern& out, std::string& error);

// "any", "N" or "N-M", numbers decimal or 0x-hex.
bool ParseOffsetRange(std::string_view text, OffsetRange& out, std::string& error);
std::string FormatOffsetRange(const OffsetRange& range);

}  // namespace lurca
