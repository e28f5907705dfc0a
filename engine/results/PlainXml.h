// A strict reader of the plain XML the results writer prints: elements, attributes in
// quotes, text, the five named references and numeric character references. Anything
// else (comments, CDATA, processing instructions, other references, raw control
// characters in attribute values, carriage returns in text, names outside ASCII) is
// declined rather than read, so that a tree parser takes the document instead: what
// this reads, it reads as that parser would.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/Limits.h"

class PlainXml {
 public:
  enum class Token {
    kStart,     // a start tag: Name(), Attributes(), SelfClosing()
    kEnd,       // an end tag: Name()
    kText,      // character data: Raw()
    kDone,      // the text ends
    kDeclined,  // not plain XML from here on; every later call declines too
  };
  struct Attribute {
    std::string_view name;
    std::string_view raw;     // as written, between the quotes
    bool references = false;  // raw holds a reference: it must be decoded
  };

  explicit PlainXml(std::string_view text, std::size_t from = 0) : text_(text), pos_(from) {}

  // The next token. A tag is checked whole, its attribute values and any text for
  // references this reader can decode, and an end tag against the element it closes;
  // elements deeper than the limit decline.
  Token Next();
  // Elements open after the last token.
  std::size_t Depth() const { return depth_; }

  std::string_view Name() const { return name_; }
  const std::vector<Attribute>& Attributes() const { return attributes_; }
  bool SelfClosing() const { return selfClosing_; }
  std::string_view Raw() const { return raw_; }
  // Where the last token began, and where the next one begins.
  std::size_t TokenOffset() const { return tokenBegin_; }
  std::size_t Offset() const { return pos_; }

  // The writer's form of a trace's data child, `<attr n="..." v="..."/>` exactly, read as
  // one token when the text holds it next: true with its two attributes (Attributes()
  // is left empty). False, nothing read, for any other form, which Next() then reads.
  bool NextAttrChild(Attribute& name, Attribute& value);
  // The writer's form of a trace's start tag, `<trace type="..." dispValue="...">`
  // exactly, read as one token when the text holds it next: true with the token as Next()
  // gives it. False, nothing read, for any other form.
  bool NextTraceStart();

  // Reads through the end tag of the element whose start tag was the last token (nothing
  // for a self-closing one), appending its descendant text decoded to text when given.
  // False when the content declines or ends first.
  bool SkipElement(std::string* text = nullptr);

  // Appends a checked value or text (from Attributes() or Raw()) to out, decoded.
  static void Decode(std::string_view raw, std::string& out);

 private:
  Token Decline();
  std::size_t NameLength(std::size_t at) const;
  std::size_t SkipSpace(std::size_t at) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t tokenBegin_ = 0;
  bool declined_ = false;
  std::string_view name_;
  std::string_view raw_;
  bool selfClosing_ = false;
  std::vector<Attribute> attributes_;
  // The open elements' names, the innermost at depth_ - 1.
  std::array<std::string_view, kMaxPlainXmlLevels> open_;
  std::size_t depth_ = 0;
};
