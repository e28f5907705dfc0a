#include "services/frame/BusText.h"

#include "platform/text.h"

namespace svcframe {

namespace {

constexpr char32_t kEscapedByte = 0xF000;

bool IsEscape(char32_t c) { return c >= kEscapedByte && c <= kEscapedByte + 0xFF; }

}  // namespace

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = platform::DecodeUtf8(text, pos);
    // D-Bus refuses NUL inside a string as well; surrogates are not characters.
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    platform::AppendUtf8(out, c);
  }
  return out;
}

std::string HostPathToBus(std::string_view hostPath) {
  std::string out;
  out.reserve(hostPath.size());
  for (std::size_t pos = 0; pos < hostPath.size();) {
    const std::size_t start = pos;
    const char32_t c = platform::DecodeUtf8(hostPath, pos);
    // A malformed byte decodes as U+FFFD one byte long; a real U+FFFD takes three.
    const bool malformed = c == 0xFFFD && pos - start == 1;
    if (!malformed && !IsEscape(c) && c != 0) {
      out.append(hostPath.substr(start, pos - start));
      continue;
    }
    for (std::size_t i = start; i < pos; ++i) {
      platform::AppendUtf8(out, kEscapedByte + static_cast<unsigned char>(hostPath[i]));
    }
  }
  return out;
}

std::string HostPathFromBus(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = platform::DecodeUtf8(text, pos);
    if (IsEscape(c)) {
      out += static_cast<char>(c - kEscapedByte);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace svcframe
