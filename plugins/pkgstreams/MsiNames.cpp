#include "plugins/pkgstreams/MsiNames.h"

namespace pkgstreams {
namespace {

char16_t Symbol(unsigned v) {
  if (v < 10) return static_cast<char16_t>(u'0' + v);
  if (v < 36) return static_cast<char16_t>(u'A' + v - 10);
  if (v < 62) return static_cast<char16_t>(u'a' + v - 36);
  return v == 62 ? u'.' : u'_';
}

}  // namespace

bool DecodeStreamName(const char16_t* units, std::size_t count, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t u = units[i];
    if (u >= 0x3800 && u < 0x4800) {
      const unsigned v = u - 0x3800u;
      out += Symbol(v & 0x3F);
      out += Symbol((v >> 6) & 0x3F);
    } else if (u >= 0x4800 && u < 0x4840) {
      out += Symbol((u - 0x4800u) & 0x3F);
    } else if (u == 0x4840) {
      out.clear();
      return false;
    } else if (u == 0 || (i == 0 && u < 0x20)) {
      continue;
    } else {
      out += u;
    }
  }
  return true;
}

bool Qualifies(std::uint32_t type, const char16_t* units, std::size_t count) {
  if (type != 2) return false;
  return count == 0 || (units[0] != 0x4840 && units[0] != 0x0005);
}

}  // namespace pkgstreams
