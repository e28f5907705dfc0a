#include "plugins/mimesplit/UuBlock.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <vector>

namespace mimesplit {
namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The begin line at `at` (a line's start): "begin", blanks, octal digits, one blank and a
// name that runs to the line's end.
bool BeginLine(std::string_view text, std::size_t at, std::string& name, std::size_t& lineEnd) {
  if (text.compare(at, 6, "begin ") != 0) return false;
  std::size_t p = at + 6;
  const std::size_t digits = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '7') ++p;
  if (p == digits || p - digits > 4 || p >= text.size() || text[p] != ' ') return false;
  ++p;
  std::size_t end = p;
  while (end < text.size() && !IsLineBreak(text[end])) ++end;
  if (end == p) return false;
  name.assign(text.substr(p, end - p));
  lineEnd = end;
  return true;
}

// Where the block that starts before `from` ends: after the first "end" that follows a
// line break (CR LF first, then LF, then CR) and is followed by a line break (kept in the
// block) or the end of the text; the end of the text when there is none.
std::size_t BlockEnd(std::string_view text, std::size_t from, std::size_t& dataEnd) {
  for (std::string_view mark : {std::string_view("\r\nend"), std::string_view("\nend"), std::string_view("\rend")}) {
    for (std::size_t at = text.find(mark, from); at != std::string_view::npos; at = text.find(mark, at + 1)) {
      std::size_t after = at + mark.size();
      if (after == text.size()) {
        dataEnd = at;
        return after;
      }
      if (text.compare(after, 2, "\r\n") == 0) {
        dataEnd = at;
        return after + 2;
      }
      if (IsLineBreak(text[after])) {
        dataEnd = at;
        return after + 1;
      }
    }
  }
  dataEnd = text.size();
  return text.size();
}

}  // namespace

bool SplitUuencoded(std::string_view text, UuFile& file) {
  std::size_t begin = std::string_view::npos;
  std::size_t lineEnd = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (BeginLine(text, at, file.name, lineEnd)) {
      begin = at;
      break;
    }
    const std::size_t next = text.find_first_of("\r\n", at);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  if (begin == std::string_view::npos) return false;
  std::size_t dataEnd = 0;
  const std::size_t blockEnd = BlockEnd(text, lineEnd, dataEnd);
  // The lines between the begin line and the end line go to the kit's decoder, which
  // stops at its own end.
  std::size_t dataStart = lineEnd;
  if (text.compare(dataStart, 2, "\r\n") == 0) {
    dataStart += 2;
  } else if (dataStart < text.size()) {
    ++dataStart;
  }
  file.data.clear();
  if (dataStart < dataEnd) {
    const std::string_view lines = text.substr(dataStart, dataEnd - dataStart);
    std::vector<unsigned char> out(lines.size() + 8);
    int state = GMIME_UUDECODE_STATE_BEGIN;
    guint32 save = 0;
    const std::size_t n = g_mime_encoding_uudecode_step(reinterpret_cast<const unsigned char*>(lines.data()),
                                                        lines.size(), out.data(), &state, &save);
    file.data.assign(reinterpret_cast<const char*>(out.data()), std::min(n, out.size()));
  }
  file.text.assign(text.substr(0, begin));
  file.text.append(text.substr(blockEnd));
  return true;
}

}  // namespace mimesplit
