#include "engine/results/PlainXml.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/common/Limits.h"
#include "platform/text.h"

namespace {

// What a byte is to this reader: a name's first or later byte, a blank, or a byte that
// stops the plain run of a text or of an attribute value.
enum : std::uint8_t { kNameStart = 1, kNameRest = 2, kSpace = 4, kTextStop = 8, kValueStop = 16 };

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter || c == '_' || c == ':') classes[c] |= kNameStart | kNameRest;
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') classes[c] |= kNameRest;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') classes[c] |= kSpace;
    // A carriage return in text would be made a line feed; a reference needs decoding.
    if (c == '\r' || c == '&') classes[c] |= kTextStop;
    // Raw control characters in a value would be made spaces; '<' is malformed there.
    if (c < 0x20 || c == '<' || c == '&') classes[c] |= kValueStop;
  }
  return classes;
}();

bool Is(char c, std::uint8_t what) { return (kClasses[static_cast<unsigned char>(c)] & what) != 0; }

// Whether the text at s holds literal; the length is known when compiled, so the
// comparison is a few loads.
template <std::size_t N>
bool Holds(const char* s, const char (&literal)[N]) {
  return std::memcmp(s, literal, N - 1) == 0;
}

// A code point a reference may name here: a character of XML, not a control one.
bool Plain(std::uint32_t code) {
  return (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
         (code >= 0x10000 && code <= 0x10FFFF);
}

constexpr struct {
  std::string_view name;  // between '&' and ';'
  char value;
} kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};

// The reference at text[0] ('&'): its length through ';' and the code point it names, or
// 0 when this reader declines it.
std::size_t Reference(std::string_view text, std::uint32_t& code) {
  const std::size_t semicolon = text.find(';', 1);
  // The longest accepted: "&#x10FFFF;" and "&#1114111;".
  if (semicolon == std::string_view::npos || semicolon > 9) return 0;
  const std::string_view body = text.substr(1, semicolon - 1);
  for (const auto& named : kNamed) {
    if (body == named.name) {
      code = static_cast<unsigned char>(named.value);
      return semicolon + 1;
    }
  }
  if (body.size() < 2 || body[0] != '#') return 0;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + digit;  // at most 8 digits: no overflow
  }
  if (!Plain(value)) return 0;
  code = value;
  return semicolon + 1;
}

// Whether every byte of text is one this reader keeps as it is or a reference it decodes.
bool TextReadable(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    if (!Is(raw[i], kTextStop)) {
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    if (raw[i] != '&') return false;
    const std::size_t length = Reference(raw.substr(i), code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The first byte from at on that is quote, a control character, '<' or '&'; size when
// none is. Sixteen bytes at a time: values are most of a document.
template <char quote>
[[gnu::always_inline]] inline std::size_t ValueStop(const char* s, std::size_t at, std::size_t size) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  const __m128i less = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i high = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i zero = _mm_setzero_si128();
  while (size - at >= sizeof(__m128i)) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    // A byte below 0x20 has none of its top three bits set.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, q), _mm_cmpeq_epi8(chunk, less)),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, amp), _mm_cmpeq_epi8(_mm_and_si128(chunk, high), zero)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += sizeof(__m128i);
  }
#else
  using Bytes = unsigned char __attribute__((vector_size(16)));
  const auto q = static_cast<unsigned char>(quote);
  // The first hit is found from the lanes' order in memory: little-endian machines only.
  while (std::endian::native == std::endian::little && size - at >= sizeof(Bytes)) {
    Bytes chunk;
    std::memcpy(&chunk, s + at, sizeof chunk);
    const auto hits = (chunk < 0x20) | (chunk == '<') | (chunk == '&') | (chunk == q);
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, &hits, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&hits) + sizeof low, sizeof high);
    if ((low | high) != 0) {
      // Lanes are all ones or all zeros.
      return at + (low != 0 ? static_cast<std::size_t>(std::countr_zero(low)) / 8
                            : 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8);
    }
    at += sizeof(Bytes);
  }
#endif
  while (at < size && s[at] != quote && !Is(s[at], kValueStop)) ++at;
  return at;
}

// Reads a value from at up to its closing quote into attribute's raw text: the quote's
// offset, or 0 when the value ends with the text or holds what this reader declines.
// Inlined where it is called, with its quote known: a value is short, and a call's set-up
// was much of its cost.
template <char quote>
[[gnu::always_inline]] inline std::size_t QuotedValue(const char* s, std::size_t at, std::size_t size,
                                                      PlainXml::Attribute& attribute) {
  std::size_t end = at;
  for (;;) {
    end = ValueStop<quote>(s, end, size);
    if (end >= size) return 0;
    if (s[end] == quote) break;
    std::uint32_t code = 0;
    const std::size_t length = s[end] == '&' ? Reference(std::string_view(s + end, size - end), code) : 0;
    if (length == 0) return 0;
    attribute.references = true;
    end += length;
  }
  attribute.raw = std::string_view(s + at, end - at);
  return end;
}

}  // namespace

PlainXml::Token PlainXml::Decline() {
  declined_ = true;
  return Token::kDeclined;
}

std::size_t PlainXml::NameLength(std::size_t at) const {
  if (at >= text_.size() || !Is(text_[at], kNameStart)) return 0;
  std::size_t end = at + 1;
  while (end < text_.size() && Is(text_[end], kNameRest)) ++end;
  return end - at;
}

std::size_t PlainXml::SkipSpace(std::size_t at) const {
  while (at < text_.size() && Is(text_[at], kSpace)) ++at;
  return at;
}

PlainXml::Token PlainXml::Next() {
  if (declined_) return Token::kDeclined;
  tokenBegin_ = pos_;
  const std::size_t size = text_.size();
  if (pos_ >= size) return Token::kDone;
  const char* const s = text_.data();
  if (s[pos_] != '<') {
    const void* less = std::memchr(s + pos_, '<', size - pos_);
    const std::size_t end = less == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(less) - s);
    raw_ = std::string_view(s + pos_, end - pos_);
    if (!TextReadable(raw_)) return Decline();
    pos_ = end;
    return Token::kText;
  }
  std::size_t at = pos_ + 1;
  const bool end = at < size && s[at] == '/';
  if (end) ++at;
  if (end) {
    // Only the open element's name may follow: compared in place, and ended there.
    if (depth_ == 0) return Decline();
    const std::string_view open = open_[depth_ - 1];
    if (size - at < open.size() || std::memcmp(s + at, open.data(), open.size()) != 0) return Decline();
    name_ = std::string_view(s + at, open.size());
    at = SkipSpace(at + open.size());
    if (at >= size || s[at] != '>') return Decline();
    --depth_;
    pos_ = at + 1;
    return Token::kEnd;
  }
  const std::size_t length = NameLength(at);
  if (length == 0) return Decline();  // a comment, CDATA, an instruction or worse
  name_ = std::string_view(s + at, length);
  at += length;
  attributes_.clear();
  selfClosing_ = false;
  for (;;) {
    const std::size_t next = SkipSpace(at);
    if (next >= size) return Decline();
    if (s[next] == '>' || s[next] == '/') {
      selfClosing_ = s[next] == '/';
      const std::size_t close = next + (selfClosing_ ? 1 : 0);
      if (close >= size || s[close] != '>') return Decline();
      if (!selfClosing_) {
        if (depth_ == open_.size()) return Decline();
        open_[depth_++] = name_;
      }
      pos_ = close + 1;
      return Token::kStart;
    }
    const std::size_t nameLength = next > at ? NameLength(next) : 0;  // blank before each
    if (nameLength == 0) return Decline();
    Attribute& attribute = attributes_.emplace_back();
    attribute.name = std::string_view(s + next, nameLength);
    at = SkipSpace(next + nameLength);
    if (at >= size || s[at] != '=') return Decline();
    at = SkipSpace(at + 1);
    if (at >= size || (s[at] != '"' && s[at] != '\'')) return Decline();
    const char quote = s[at++];
    const std::size_t valueEnd =
        quote == '"' ? QuotedValue<'"'>(s, at, size, attribute) : QuotedValue<'\''>(s, at, size, attribute);
    if (valueEnd == 0) return Decline();
    at = valueEnd + 1;
  }
}

namespace {

// Whether the text at `at` holds, literally, open, a double-quoted value, middle, another and
// close: the offset just after close with both values read, or 0. The writer's own forms
// of its most frequent tags are matched so, a whole tag at once.
template <std::size_t Open, std::size_t Middle, std::size_t Close>
[[gnu::always_inline]] inline std::size_t WriterForm(const char* s, std::size_t size, std::size_t at,
                                                     const char (&open)[Open], const char (&middle)[Middle],
                                                     const char (&close)[Close], PlainXml::Attribute& first,
                                                     PlainXml::Attribute& second) {
  if (size - at < Open - 1 || !Holds(s + at, open)) return 0;
  const std::size_t firstEnd = QuotedValue<'"'>(s, at + Open - 1, size, first);
  if (firstEnd == 0 || size - (firstEnd + 1) < Middle - 1 || !Holds(s + firstEnd + 1, middle)) return 0;
  const std::size_t secondEnd = QuotedValue<'"'>(s, firstEnd + Middle, size, second);
  if (secondEnd == 0 || size - (secondEnd + 1) < Close - 1 || !Holds(s + secondEnd + 1, close)) return 0;
  return secondEnd + Close;
}

}  // namespace

bool PlainXml::NextAttrChild(Attribute& name, Attribute& value) {
  Attribute readName{"n", {}};
  Attribute readValue{"v", {}};
  const std::size_t end =
      declined_ ? 0 : WriterForm(text_.data(), text_.size(), pos_, "<attr n=\"", " v=\"", "/>", readName, readValue);
  if (end == 0) return false;
  tokenBegin_ = pos_;
  name_ = std::string_view(text_.data() + pos_ + 1, 4);
  selfClosing_ = true;
  attributes_.clear();
  pos_ = end;
  name = readName;
  value = readValue;
  return true;
}

bool PlainXml::NextTraceStart() {
  Attribute type{"type", {}};
  Attribute display{"dispValue", {}};
  const std::size_t end =
      declined_ || depth_ == open_.size()
          ? 0
          : WriterForm(text_.data(), text_.size(), pos_, "<trace type=\"", " dispValue=\"", ">", type, display);
  if (end == 0) return false;
  tokenBegin_ = pos_;
  name_ = std::string_view(text_.data() + pos_ + 1, 5);
  selfClosing_ = false;
  attributes_.assign({type, display});
  open_[depth_++] = name_;
  pos_ = end;
  return true;
}

bool PlainXml::SkipElement(std::string* text) {
  if (selfClosing_) return true;
  const std::size_t depth = depth_;
  for (;;) {
    switch (Next()) {
      case Token::kStart: break;
      case Token::kEnd:
        if (depth_ < depth) return true;
        break;
      case Token::kText:
        if (text != nullptr) Decode(raw_, *text);
        break;
      case Token::kDone:
      case Token::kDeclined: return false;
    }
  }
}

void PlainXml::Decode(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    std::uint32_t code = 0;
    const std::size_t length = Reference(raw.substr(amp), code);
    if (length == 0) {  // never for checked text; kept as written
      out += '&';
      i = amp + 1;
      continue;
    }
    platform::AppendUtf8(out, static_cast<char32_t>(code));
    i = amp + length;
  }
}
