#include "platform/posix/host_names.h"

#include <cstring>

#include "platform/text.h"

namespace platform {

namespace {

constexpr char32_t kMapBase = 0xF000;

bool IsMappedRange(char32_t c) { return c >= kMapBase && c <= kMapBase + 0xFF; }

bool NeedsMapping(unsigned char byte) {
  return byte < 0x20 || (byte != 0 && std::strchr("\\:*?\"<>|", byte) != nullptr);
}

// U+F000 to U+F0FF are EF 80 80 to EF 83 BF in UTF-8.
bool HoldsMappedRange(std::string_view text) {
  for (std::size_t at = text.find('\xEF'); at != std::string_view::npos; at = text.find('\xEF', at + 1)) {
    if (at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xFC) == 0x80) return true;
  }
  return false;
}

void AppendMapped(std::string& out, unsigned char byte) { AppendUtf8(out, kMapBase + byte); }

}  // namespace

std::string WindowsNameOf(std::string_view hostName) {
  // Windows drops a name's final dots and blanks, so they are kept as mapped characters.
  std::size_t tail = hostName.size();
  while (tail > 0 && (hostName[tail - 1] == '.' || hostName[tail - 1] == ' ')) --tail;
  if (hostName == "." || hostName == "..") tail = hostName.size();
  std::string out;
  out.reserve(hostName.size());
  for (std::size_t pos = 0; pos < tail;) {
    const std::size_t start = pos;
    const char32_t c = DecodeUtf8(hostName, pos);
    const bool malformed = c == 0xFFFD && !(pos - start == 3 && hostName.compare(start, 3, "\xEF\xBF\xBD") == 0);
    if (malformed || IsMappedRange(c)) {
      for (std::size_t i = start; i < pos; ++i) AppendMapped(out, static_cast<unsigned char>(hostName[i]));
    } else if (c < 0x80 && NeedsMapping(static_cast<unsigned char>(c))) {
      AppendMapped(out, static_cast<unsigned char>(c));
    } else {
      out.append(hostName.substr(start, pos - start));
    }
  }
  for (std::size_t i = tail; i < hostName.size(); ++i) AppendMapped(out, static_cast<unsigned char>(hostName[i]));
  return out;
}

std::string HostNameOf(std::string_view windowsName) {
  if (!HoldsMappedRange(windowsName)) return std::string(windowsName);  // the common case
  std::string out;
  out.reserve(windowsName.size());
  for (std::size_t pos = 0; pos < windowsName.size();) {
    const std::size_t start = pos;
    const char32_t c = DecodeUtf8(windowsName, pos);
    if (IsMappedRange(c)) {
      out += static_cast<char>(c - kMapBase);
    } else {
      out.append(windowsName.substr(start, pos - start));
    }
  }
  // Only a name this mapping gives stands for another; any other is taken as written.
  return WindowsNameOf(out) == windowsName ? out : std::string(windowsName);
}

}  // namespace platform
