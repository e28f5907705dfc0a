#include "engine/common/StringManipUtils.h"

#include <cstring>

#include "engine/common/ScopeTrace.h"
#include "engine/common/LogName.h"
#include "platform/guid.h"
#include "platform/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Bytes that ReplaceAll may insert through matches reaching back into a replacement, per
// byte of its text and replacement.
constexpr std::size_t kReplaceAllLookBackFactor = 16;

bool IsBufferBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// For string objects a CR is not a blank.
bool IsStringBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both decoders share one log name and these rules.
bool DecodeHex(ScopeTrace& trace, std::string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.empty()) {
    trace.LogError("%s: NULL or empty input data", trace.Name());
    return false;
  }
  out.clear();
  try {
    if (hex.size() % 2 != 0) {
      trace.LogError("%s: input array len not even", trace.Name());
      return false;
    }
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = HexValue(hex[i]);
      const int low = HexValue(hex[i + 1]);
      if (high < 0 || low < 0) {
        const std::size_t bad = high < 0 ? i : i + 1;
        trace.LogError("%s: Bad encoded character at indx<%lu> in<%S>", trace.Name(), static_cast<DWORD>(bad + 1), hex);
        out.clear();
        return false;
      }
      out[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
  } catch (...) {
    trace.LogError("%s: Caught an exception", trace.Name());
  }
  out.clear();
  return false;
}

// Calls onEntry(utf16le bytes, byte count) for every non-empty entry of a multi-string
// until it returns true. Every NUL ends an entry; an odd trailing byte and characters
// after the last NUL are not an entry.
template <typename OnEntry>
bool ForEachMultiStringEntry(const std::uint8_t* buffer, std::size_t sizeBytes, OnEntry onEntry) {
  if (buffer == nullptr) return false;
  const std::size_t units = sizeBytes / 2;
  std::size_t start = 0;
  for (std::size_t i = 0; i < units; ++i) {
    if (buffer[2 * i] != 0 || buffer[2 * i + 1] != 0) continue;
    if (i > start && onEntry(buffer + 2 * start, 2 * (i - start))) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

char* StringManipUtils::TrimLeft(char* text) {
  if (text == nullptr) return text;
  std::size_t skip = 0;
  while (text[skip] != '\0' && IsBufferBlank(text[skip])) ++skip;
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* StringManipUtils::TrimRight(char* text) {
  if (text == nullptr) return text;
  const std::size_t length = std::strlen(text);
  std::size_t end = length;
  while (end > 0 && IsBufferBlank(text[end - 1])) --end;
  if (end < length) text[end] = '\0';
  return text;
}

char* StringManipUtils::Trim(char* text) { return TrimLeft(TrimRight(text)); }

std::string& StringManipUtils::TrimLeftStr(std::string& text) {
  std::size_t skip = 0;
  while (skip < text.size() && IsStringBlank(text[skip])) ++skip;
  text.erase(0, skip);
  return text;
}

std::string& StringManipUtils::TrimRightStr(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsStringBlank(text[end - 1])) --end;
  text.erase(end);
  return text;
}

std::string& StringManipUtils::TrimStr(std::string& text) { return TrimRightStr(TrimLeftStr(text)); }

bool StringManipUtils::IsNumeric(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::size_t StringManipUtils::ToUpperCopy(const char* src, std::size_t srcLen, char* dst, std::size_t dstLen) {
  if (src == nullptr || dst == nullptr) return 0;
  const std::size_t count = srcLen < dstLen ? srcLen : dstLen;
  for (std::size_t i = 0; i < count; ++i) dst[i] = platform::AsciiUpper(src[i]);
  return count;
}

std::string& StringManipUtils::ToUpper(std::string& text) {
  for (char& c : text) c = platform::AsciiUpper(c);
  return text;
}

std::string& StringManipUtils::ToLower(std::string& text) {
  for (char& c : text) c = platform::AsciiLower(c);
  return text;
}

std::size_t StringManipUtils::Split(std::string_view text, char separator, std::vector<std::string>& parts) {
  parts.clear();
  std::size_t start = 0;
  for (std::size_t found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, found - start));
    start = found + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts.size();
}

std::string& StringManipUtils::StripQuotes(std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text.pop_back();
    text.erase(0, 1);
  }
  return text;
}

std::string& StringManipUtils::ReplaceFirst(std::string_view text, std::string_view searched,
                                            std::string_view replacement, std::string& out, bool ignoreCase) {
  out.assign(text);
  // ASCII folding keeps every byte where it was, so a position in the folded copy is
  // the same position in the text.
  const std::size_t found =
      ignoreCase ? platform::ToLowerAscii(text).find(platform::ToLowerAscii(searched)) : text.find(searched);
  if (found != std::string_view::npos) out.replace(found, searched.size(), replacement);
  return out;
}

std::string& StringManipUtils::ReplaceAll(std::string_view text, std::string_view searched,
                                          std::string_view replacement, std::string& out) {
  out = platform::ToLowerAscii(text);
  const std::string lowerSearched = platform::ToLowerAscii(searched);
  if (lowerSearched.empty()) return out;
  // The search starts again from the start after every replacement. Nothing before the
  // last match can match then, except across the joint with the replacement, so the
  // search resumes searched-length - 1 characters before it ("aab", "ab" -> "bb" gives
  // "bbb"). That never ends for a replacement holding the searched text, so there it
  // resumes after the replacement. Nor for some that rebuild a match with their
  // neighbours ("aab", "ab" -> "bbaa" grows forever): matches reaching back into a
  // replacement are bounded by the bytes they insert, and past that the search resumes
  // after each replacement too. A shrinking replacement always ends and is not bounded.
  const std::size_t back = lowerSearched.size() - 1;
  const bool shrinks = replacement.size() < lowerSearched.size();
  bool lookBack = replacement.find(lowerSearched) == std::string_view::npos;
  const std::size_t budget = kReplaceAllLookBackFactor * (text.size() + replacement.size());
  std::size_t spent = 0;
  std::size_t lastEnd = 0;
  std::size_t from = 0;
  for (std::size_t found = out.find(lowerSearched); found != std::string::npos; found = out.find(lowerSearched, from)) {
    if (found < lastEnd && !shrinks) {
      spent += replacement.size();
      if (spent > budget) lookBack = false;
    }
    out.replace(found, lowerSearched.size(), replacement);
    lastEnd = found + replacement.size();
    from = lookBack ? (found > back ? found - back : 0) : lastEnd;
  }
  return out;
}

std::string& StringManipUtils::createNewGuid(std::string& out) {
  ScopeTrace trace(HW_LOG_NAME);
  out.clear();
  GUID guid{};
  const HRESULT hr = platform::CoCreateGuid(&guid);
  if (FAILED(hr)) {
    trace.LogError("%s: CoCreateGuid failed hr=%ld\n", trace.Name(), hr);
    return out;
  }
  const std::string text = platform::StringFromGUID(guid);
  if (text.empty()) {
    trace.LogError("%s: StringFromGUID2 returned 0\n", trace.Name());
    return out;
  }
  out.assign(text, 0, 127);
  return ToUpper(out);
}

bool StringManipUtils::HexEncode(const std::uint8_t* bytes, std::size_t count, std::string& out) {
  ScopeTrace trace(HW_LOG_NAME);
  out.clear();
  if (bytes == nullptr || count == 0) {
    trace.LogError("%s: Invalid input pByteArr=%X arrLen=%lu", trace.Name(), bytes, static_cast<DWORD>(count));
    return false;
  }
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return true;
}

// Text inside the system is already 8-bit (UTF-8), so both decoders read the same bytes;
// a non-ASCII character is rejected at its first byte.
bool StringManipUtils::HexDecode(std::string_view hex, std::vector<std::uint8_t>& out) {
  ScopeTrace trace(HW_LOG_NAME);
  return DecodeHex(trace, hex, out);
}

bool StringManipUtils::HexDecodeStr(const std::string& hex, std::vector<std::uint8_t>& out) {
  return HexDecode(hex, out);
}

bool StringManipUtils::HexDecodeAnsi(std::string_view hex, std::vector<std::uint8_t>& out) {
  ScopeTrace trace("StringManipUtils::HexDecode");
  return DecodeHex(trace, hex, out);
}

bool StringManipUtils::IsInvalidXMLChar(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c == 0xFFFE || c == 0xFFFF) return true;
  return c > 0x10FFFF;
}

std::string& StringManipUtils::RemoveInvalidXMLChars(std::string& text) {
  static constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = platform::DecodeUtf8(text, pos);
    if (pos <= start) pos = start + 1;  // never stall on a decoder surprise
    // U+FFFD also stands for malformed bytes: keep it only when it was written as such.
    if (c == 0xFFFD && std::string_view(text).substr(start, pos - start) != kReplacementChar) continue;
    if (IsInvalidXMLChar(c)) continue;
    platform::AppendUtf8(kept, c);
  }
  text.swap(kept);
  return text;
}

std::string& StringManipUtils::EncodeNonAsciiChars(std::string_view text, std::string& out) {
  out.clear();
  for (const char c : text) {
    const unsigned value = static_cast<unsigned char>(c);
    if (value < 0x80) {
      out.push_back(c);
    } else {
      out += "&#";
      out += std::to_string(value);
      out.push_back(';');
    }
  }
  return out;
}

void StringManipUtils::MultiStringToList(const std::uint8_t* buffer, std::size_t sizeBytes,
                                         std::list<std::string>& list) {
  list.clear();
  ForEachMultiStringEntry(buffer, sizeBytes, [&list](const std::uint8_t* entry, std::size_t size) {
    list.push_back(platform::Utf16LeToUtf8(entry, size));
    return false;
  });
}

bool StringManipUtils::MultiStringContains(const std::uint8_t* buffer, std::size_t sizeBytes, std::string_view text,
                                           bool ignoreCase) {
  if (text.empty()) return false;
  return ForEachMultiStringEntry(buffer, sizeBytes, [&](const std::uint8_t* entry, std::size_t size) {
    const std::string value = platform::Utf16LeToUtf8(entry, size);
    if (value.size() < text.size()) return false;
    const std::string_view head = std::string_view(value).substr(0, text.size());
    return ignoreCase ? platform::EqualsNoCase(head, text) : head == text;
  });
}

void StringManipUtils::ListToMultiString(const std::list<std::string>& list, std::vector<std::uint8_t>& out) {
  out.clear();
  for (const std::string& element : list) {
    if (element.empty()) continue;
    const std::vector<std::uint8_t> entry = platform::Utf8ToUtf16Le(element, true);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  out.push_back(0);
  out.push_back(0);
}
