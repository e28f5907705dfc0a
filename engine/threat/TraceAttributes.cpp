// A trace class's own data: `attr` children of the owning element, each with the
// attribute name in `n` and the value as text in `v`. Every typed form reads the text
// form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/Format.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/Trace.h"
#include "platform/text.h"
#include "platform/xml_dom.h"

namespace {

constexpr const char* kAddName = "Trace::AddTraceAttribute";
constexpr const char* kGetName = "Trace::GetTraceAttribute";
constexpr std::size_t kCrc8Bytes = 8;

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C library's reading of a 32-bit number, independent of locale and of the width of
// long: leading blanks, a sign, digits up to the first other character (none gives 0),
// and a value out of range clamped to the nearest limit.
std::uint32_t ParseNumber(std::string_view text, AttributeNumberForm form) {
  const bool hex = form.hex;
  const unsigned base = hex ? 16 : 10;
  std::size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (hex && text.size() - pos > 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
      DigitValue(text[pos + 2], base) >= 0) {
    pos += 2;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) break;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > kMax) {
      overflow = true;
      break;
    }
  }
  if (hex || !form.isSigned) {
    if (overflow) return static_cast<std::uint32_t>(kMax);
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
  }
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
  std::int64_t value;
  if (negative) {
    value = overflow || magnitude > kMaxPositive + 1 ? std::numeric_limits<std::int32_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
  } else {
    value = overflow || magnitude > kMaxPositive ? std::numeric_limits<std::int32_t>::max()
                                                 : static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

}  // namespace

bool Trace::AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, std::string_view value) {
  ScopeTrace trace(kAddName);
  try {
    // An element of another document could be created here but never appended there.
    if (parser == nullptr || parser->Document() == nullptr || element.type() != pugi::node_element ||
        element.root() != parser->Document()->root() || name.empty()) {
      trace.LogError("%s: bad input params", kAddName);
      return false;
    }
    XmlNode attr;
    if (!CXP_HRCALL(dom::CreateElement(parser->Document(), "attr", attr), kAddName, "createElement attr") ||
        !CXP_HRCALL(dom::AppendChild(element, attr), kAddName, "appendChild attr")) {
      trace.LogError("%s: unable to create new elememt", kAddName);
      return false;
    }
    if (!CXP_HRCALL(dom::SetAttribute(attr, "n", name), kAddName, "setAttribute n")) {
      trace.LogError("%s: unable to add att name<%s>", kAddName, name);
      return false;
    }
    if (!CXP_HRCALL(dom::SetAttribute(attr, "v", value), kAddName, "setAttribute v")) {
      trace.LogError("%s: unable to add att value<%s>", kAddName, value);
      return false;
    }
    return true;
  } catch (...) {
    trace.LogError("%s: exception caught!", kAddName);
  }
  return false;
}

bool Trace::AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, const char* value) {
  if (value == nullptr) {
    ScopeTrace trace(kAddName);
    trace.LogError("%s: bad input params", kAddName);
    return false;
  }
  return AddTraceAttribute(parser, element, name, std::string_view(value));
}

bool Trace::AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, std::uint32_t value,
                              AttributeNumberForm form) {
  std::string text;
  if (form.hex) {
    text = Format("%X", value);
  } else if (form.isSigned) {
    text = Format("%ld", static_cast<std::int32_t>(value));
  } else {
    text = Format("%lu", value);
  }
  return AddTraceAttribute(parser, element, name, std::string_view(text));
}

bool Trace::AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, bool value) {
  return AddTraceAttribute(parser, element, name, std::string_view(value ? "true" : "false"));
}

bool Trace::AddTraceAttribute(CustomXMLParser* parser, XmlNode element, std::string_view name, const QdfwCRC8& value) {
  std::uint8_t bytes[kCrc8Bytes];
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(value.low >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(value.high >> (8 * i));
  }
  std::string text;
  if (!StringManipUtils::HexEncode(bytes, kCrc8Bytes, text)) return false;
  return AddTraceAttribute(parser, element, name, std::string_view(text));
}

TraceAttributes::TraceAttributes(const CustomXMLParser* parser, XmlNode element)
    : usable_(parser != nullptr && element) {
  if (!usable_ || !dom::IsPlaced(element)) return;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || !dom::NameIs(child.name(), "attr")) continue;
    // The first attribute of each name decides, as a lookup by name finds it.
    const char* name = nullptr;
    const char* value = nullptr;
    for (pugi::xml_attribute held = child.first_attribute(); held; held = held.next_attribute()) {
      const char* heldName = held.name();
      if (heldName[0] == '\0' || heldName[1] != '\0') continue;
      if (heldName[0] == 'n' && name == nullptr) name = held.value();
      if (heldName[0] == 'v' && value == nullptr) value = held.value();
      if (name != nullptr && value != nullptr) break;
    }
    if (name == nullptr) continue;
    if (value != nullptr) {
      Add(name, value);
    } else {
      AddWithoutValue(name);
    }
  }
}

bool TraceAttributes::Refused(std::string_view name) {
  // Eight bytes at a time: a word holds a NUL or a quote when it, or it with every byte
  // made a quote's complement, has a zero byte. Names are short and most lookups miss.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  constexpr std::uint64_t kQuotes = kOnes * static_cast<unsigned char>('"');
  auto holds = [](std::uint64_t word) {
    auto zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    return (zero(word) | zero(word ^ kQuotes)) != 0;
  };
  const char* const p = name.data();
  const std::size_t size = name.size();
  std::uint64_t word = 0;
  if (size >= sizeof word) {
    for (std::size_t at = 0; at + sizeof word <= size; at += sizeof word) {
      std::memcpy(&word, p + at, sizeof word);
      if (holds(word)) return true;
    }
    std::memcpy(&word, p + size - sizeof word, sizeof word);  // the tail, overlapping
    return holds(word);
  }
  if (size >= 4) {
    // Two overlapping halves cover it.
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + size - sizeof tail, sizeof tail);
    return holds(head | static_cast<std::uint64_t>(tail) << 32);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] == '"' || p[i] == '\0') return true;
  }
  return false;
}

namespace {

// Whether size bytes at a and b are the same. Names are short: compared in place, a word
// at a time from eight bytes, with no call.
bool SameBytes(const char* a, const char* b, std::size_t size) {
  if (size >= sizeof(std::uint64_t)) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    for (std::size_t at = 0; at + sizeof x <= size; at += sizeof x) {
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      if (x != y) return false;
    }
    std::memcpy(&x, a + size - sizeof x, sizeof x);  // the tail, overlapping
    std::memcpy(&y, b + size - sizeof y, sizeof y);
    return x == y;
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

}  // namespace

TraceAttributes::Lookup TraceAttributes::Find(std::string_view name, std::string_view& value) const {
  value = {};
  if (!usable_ || name.empty()) return Lookup::kBadInput;
  const std::size_t size = name.size();
  const char first = name[0];
  // Most entries differ in length or first byte: the rest are compared whole.
  auto matches = [&](const Entry& entry) {
    return entry.nameLength == size && entry.name[0] == first && SameBytes(entry.name, name.data(), size);
  };
  const Entry* found = nullptr;
  for (std::size_t i = 0; i < held_; ++i) {
    if (matches(entries_[i])) {
      found = &entries_[i];
      break;
    }
  }
  for (std::size_t i = 0; found == nullptr && i < more_.size(); ++i) {
    if (matches(more_[i])) found = &more_[i];
  }
  // A name holding a quote or a NUL is refused, as it always was. A found entry's name is
  // the query's, so its mark, made once when it was added, answers for it.
  if (found == nullptr) return Refused(name) ? Lookup::kBadInput : Lookup::kMissing;
  if (found->refused) return Lookup::kBadInput;
  if (!found->hasValue) return Lookup::kNoValue;
  value = std::string_view(found->value, found->valueLength);
  return Lookup::kFound;
}

bool TraceAttributes::Quiet() const {
  if (quiet_ < 0) quiet_ = CommonTrace::GetInstance().Quiet() ? 1 : 0;
  return quiet_ == 1;
}

namespace {

// The attribute's text; false after logging why there is none.
bool Text(const TraceAttributes& attributes, std::string_view name, std::string_view& text) {
  switch (attributes.Find(name, text)) {
    case TraceAttributes::Lookup::kFound: return true;
    // Straight to the log: a missing attribute is common, and a method's scope lines are
    // never printed.
    case TraceAttributes::Lookup::kMissing:
      if (attributes.Quiet()) return false;
      CommonTrace::GetInstance().Print(kLogDebug, "%s: unable to find matching node att<%s>", kGetName, name);
      return false;
    case TraceAttributes::Lookup::kNoValue:
      CommonTrace::GetInstance().Print(kLogError, "%s: unable to find att<%s>", kGetName, name);
      return false;
    case TraceAttributes::Lookup::kBadInput: break;
  }
  CommonTrace::GetInstance().Print(kLogError, "%s: bad input params", kGetName);
  return false;
}

}  // namespace

bool Trace::GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, std::string& value) {
  std::string_view text;
  if (!Text(attributes, name, text)) return false;
  try {
    value.assign(text);  // a failed assignment leaves value as it was
    return true;
  } catch (const std::bad_alloc&) {
    ScopeTrace(kGetName).LogError("%s: exception caught!", kGetName);
  }
  return false;
}

bool Trace::GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, std::uint32_t& value,
                              AttributeNumberForm form) {
  std::string_view text;
  if (!Text(attributes, name, text)) return false;
  if (text.empty()) {
    ScopeTrace(kGetName).LogDebug("%s: empty value for numeric att<%s>", kGetName, name);
    return false;
  }
  value = ParseNumber(text, form);
  return true;
}

bool Trace::GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, bool& value) {
  std::string_view text;
  if (!Text(attributes, name, text)) return false;
  if (text.empty()) {
    ScopeTrace(kGetName).LogDebug("%s: empty value for bool att<%s>", kGetName, name);
    return false;
  }
  value = platform::EqualsNoCase(text, "true");
  return true;
}

bool Trace::GetTraceAttribute(const TraceAttributes& attributes, std::string_view name, QdfwCRC8& value) {
  std::string_view text;
  if (!Text(attributes, name, text)) return false;
  ScopeTrace trace(kGetName);
  if (text.empty()) {
    trace.LogDebug("%s: empty value for QdfwCRC8 att<%s>", kGetName, name);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  StringManipUtils::HexDecode(text, bytes);  // a failed decode leaves bytes empty
  if (bytes.size() != kCrc8Bytes) {
    trace.LogError("%s: invalid QdfwCRC8 att<%s> decoded length<%lu>", kGetName, name,
                   static_cast<std::uint32_t>(bytes.size()));
    return false;
  }
  QdfwCRC8 decoded;
  for (std::size_t i = 0; i < 4; ++i) {
    decoded.low |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    decoded.high |= static_cast<std::uint32_t>(bytes[4 + i]) << (8 * i);
  }
  value = decoded;
  return true;
}
