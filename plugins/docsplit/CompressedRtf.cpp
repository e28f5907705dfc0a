#include "plugins/docsplit/CompressedRtf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"

namespace docsplit {

const char kRtfPrefix[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(sizeof kRtfPrefix - 1 == kRtfPrefixSize);

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::uint32_t kCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kUncompressed = 0x414C454D;  // "MELA"
constexpr std::size_t kDictionary = 4096;

std::uint32_t Word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Runs the tokens of input[16, end) into out, at most out.size() bytes.
bool Decode(const std::uint8_t* input, std::size_t end, std::vector<std::uint8_t>& out) {
  std::uint8_t dict[kDictionary];
  std::memcpy(dict, kRtfPrefix, kRtfPrefixSize);
  std::memset(dict + kRtfPrefixSize, 0, kDictionary - kRtfPrefixSize);
  std::size_t write = kRtfPrefixSize;
  std::size_t consumed = kHeader;
  std::size_t produced = 0;
  const std::size_t raw = out.size();
  std::uint8_t* o = out.data();
  while (produced < raw && consumed < end) {
    if (consumed + 1 == end) return false;  // a control byte with nothing after it
    const std::uint8_t control = input[consumed++];
    for (int bit = 0; bit < 8 && produced < raw && consumed < end; ++bit) {
      if ((control & (1u << bit)) == 0) {
        const std::uint8_t c = input[consumed++];
        dict[write] = c;
        write = (write + 1) % kDictionary;
        o[produced++] = c;
        continue;
      }
      // Both bytes must be there; a reference may end the input.
      if (consumed + 2 > end) return false;
      const std::uint8_t b1 = input[consumed], b2 = input[consumed + 1];
      consumed += 2;
      const std::size_t offset = (std::size_t{b1} << 4) | (b2 >> 4);
      const std::size_t length = (b2 & 15u) + 2;
      for (std::size_t k = 0; k < length; ++k) {
        const std::uint8_t c = dict[(offset + k) % kDictionary];
        dict[write] = c;
        write = (write + 1) % kDictionary;
        // Bytes beyond the raw size are dropped.
        if (produced < raw) o[produced] = c;
        ++produced;
      }
    }
  }
  return true;
}

}  // namespace

std::uint32_t DecompressRtf(const std::uint8_t* input, std::size_t size, std::vector<std::uint8_t>& out) {
  out.clear();
  if (input == nullptr || size <= kHeader) return STAT_FATAL_DECODE;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{Word(input)} + 4, size);
  const std::uint32_t raw = Word(input + 4);
  const std::uint32_t type = Word(input + 8);
  if (end <= kHeader) return STAT_OK;
  if (type != kCompressed && type != kUncompressed) return STAT_FATAL_DECODE;
  const std::uint64_t body = end - kHeader;
  // Every two token bytes yield at most 17: more than 8 times the body is no body at all.
  if (raw > plugin_limits::kRtfMaxExpansion * body) return STAT_FATAL_DECODE;
  try {
    out.assign(raw, 0);
  } catch (const std::bad_alloc&) {
    return STAT_FATAL_DECODE;
  }
  if (type == kUncompressed) {
    if (raw > 0) std::memcpy(out.data(), input + kHeader, static_cast<std::size_t>(std::min<std::uint64_t>(raw, body)));
    return STAT_OK;
  }
  if (!Decode(input, static_cast<std::size_t>(end), out)) {
    out.clear();
    return STAT_FATAL_DECODE;
  }
  return STAT_OK;
}

}  // namespace docsplit
