#include "plugins/docsplit/Ole10Native.h"

#include "plugins/Limits.h"

namespace docsplit {
namespace {

bool ReadWord(IArchHostStream& s, std::uint32_t& v) {
  std::uint8_t b[4];
  if (s.read(b, 4) != 4) return false;
  v = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  return true;
}

// Reads a zero-terminated text from the current position; its length counts the zero. A
// long text is kept by its start: a long label must not hide the object's data.
bool ReadText(IArchHostStream& s, std::string& text, std::uint32_t& length) {
  text.clear();
  for (length = 1;; ++length) {
    if (length >= plugin_limits::kOle10MaxTextRun) return false;
    char c = 0;
    if (s.read(&c, 1) != 1) return false;
    if (c == 0) return true;
    if (length < plugin_limits::kOle10MaxText) text += c;
  }
}

}  // namespace

std::u16string AnsiToWide(const std::string& text) {
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) out += c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : static_cast<char16_t>(c);
  return out;
}

bool ParseOle10Native(IArchHostStream& s, Ole10Object& out) {
  std::uint32_t total = 0, l1 = 0, l2 = 0, l3 = 0;
  std::string label, skipped;
  if (!s.seek(0) || !ReadWord(s, total)) return false;
  if (!s.seek(6) || !ReadText(s, label, l1) || !ReadText(s, skipped, l2)) return false;
  std::uint8_t x = 0;
  if (!s.seek(std::uint64_t{l1} + l2 + 8) || s.read(&x, 1) != 1) return false;
  const std::uint64_t b = std::uint64_t{l1} + l2 + 11 + x;
  if (!s.seek(b) || !ReadText(s, skipped, l3)) return false;
  std::uint32_t size = 0;
  if (!ReadWord(s, size)) return false;
  // The data must fit the stream, counted without wrapping.
  const std::uint64_t avail = s.size();
  const std::uint64_t offset = b + l3 + 4;
  if (!(size <= avail && offset <= avail - size)) return false;
  out.name = AnsiToWide(label);
  out.size = size;
  out.dataOffset = static_cast<std::uint32_t>(offset);
  return true;
}

}  // namespace docsplit
