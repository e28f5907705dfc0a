// The XML DOM of the engine and of the settings library, over pugixml: the DOM steps in
// the shape both sides' checked calls expect (each answers an HRESULT: S_OK, S_FALSE for
// "nothing there", or a failure code, and never throws), loading within limits, and the
// document's text as it is saved. Each side keeps its own answers and rules on top.
//
// Elements may live outside the tree: a created element waits, and a node taken out stays
// alive, in the document's hidden holder, so a handle to it stays valid. The holder is
// never part of the document's text, of its document element or of a path's answer.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

using XmlDocument = pugi::xml_document;
// Elements and other nodes; a default-constructed node is the null node. A document is
// a node too: pass it as the parent to create the document element.
using XmlNode = pugi::xml_node;

namespace dom {

// A new element waiting in the holder for a parent.
[[nodiscard]] HRESULT CreateElement(XmlDocument* document, std::string_view name, XmlNode& element);
// A new element appended as the last child of parent.
[[nodiscard]] HRESULT AppendElement(XmlNode parent, std::string_view name, XmlNode& element);
// Moves child (from the holder or from its place) to the end of parent.
[[nodiscard]] HRESULT AppendChild(XmlNode parent, XmlNode child);
// Takes a node out of the tree into the holder; it may still be read and edited.
[[nodiscard]] HRESULT Detach(XmlNode node);
// Sets an attribute, replacing one of the same name.
[[nodiscard]] HRESULT SetAttribute(XmlNode element, std::string_view name, std::string_view value);
// S_FALSE (and an empty value) when the element has no such attribute.
[[nodiscard]] HRESULT GetAttribute(XmlNode element, std::string_view name, std::string& value);
// Replaces the element's children by one text node (they are destroyed). A text ends at
// its first NUL, as a C string does.
[[nodiscard]] HRESULT SetText(XmlNode element, std::string_view text);
// S_FALSE (and a null node) when the path finds no node in the tree.
[[nodiscard]] HRESULT SelectSingleNode(XmlNode parent, std::string_view path, XmlNode& found);
// The nodes a path selects in the tree, in document order.
[[nodiscard]] HRESULT SelectNodes(XmlNode parent, std::string_view path, std::vector<XmlNode>& found);

// The document element; null while the document has none.
XmlNode DocumentElement(const XmlDocument& document);
// True for the document's hidden holder of elements outside the tree.
bool IsDetachedHolder(XmlNode node);
// False for a node in the holder or below one: not part of the document's tree.
bool IsPlaced(XmlNode node);
// The text of every text and CDATA node below node, joined in document order.
std::string DescendantText(XmlNode node);

// Whether a node's or attribute's name is exactly expected, without a library call: the
// readers make this test for every child of large documents.
constexpr bool NameIs(const char* name, const char* expected) {
  while (*expected != '\0' && *name == *expected) {
    ++name;
    ++expected;
  }
  return *name == *expected;
}

// How a document is read. pugixml never loads a DTD or an entity from outside: without
// parse_doctype a DOCTYPE is skipped, and only the five predefined entities and character
// references are expanded.
struct ParseRules {
  unsigned options = pugi::parse_default;
  // Larger text does not load.
  std::size_t maxBytes = static_cast<std::size_t>(-1);
  // When nonzero: exactly one document element, no attribute named twice in an element, at
  // most this many levels of nodes below the document, and the line ends of processing
  // instructions made plain, as a validating DOM loads.
  std::size_t maxDepth = 0;
};
// Text to load: its bytes and how they are encoded.
struct XmlText {
  const void* bytes = nullptr;
  std::size_t size = 0;
  pugi::xml_encoding encoding = pugi::encoding_auto;
};
// Whether the text loaded under the rules, and the parser's answer (why, when it did not).
struct XmlLoad {
  bool loaded = false;
  pugi::xml_parse_result parse;
};
// A text that does not load leaves the document empty.
XmlLoad Load(XmlDocument& document, const XmlText& text, const ParseRules& rules);

enum class FileRead { kRead, kCannotOpen, kTooLarge, kCannotRead };
// The whole file (a Windows path), at most limit bytes. After kCannotOpen the thread's last
// error says why.
FileRead ReadFileBytes(std::string_view path, std::size_t limit, std::string& bytes);

// pugixml output gathered into a string, for documents written without indentation.
// pugixml writes a carriage return in text as it is, which a load reads as a line feed:
// with escapeCarriageReturns it goes out as "&#13;" (only sound for output without
// indentation, where no line break is pugixml's own).
struct StringWriter final : pugi::xml_writer {
  explicit StringWriter(bool escapeCarriageReturns) : escapeCr(escapeCarriageReturns) {}
  // Inline: a user of the writer alone links nothing else of the DOM.
  void write(const void* data, std::size_t size) override {
    const std::string_view bytes(static_cast<const char*>(data), size);
    if (!escapeCr) {
      text.append(bytes);
      return;
    }
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t cr = std::min(bytes.find('\r', at), bytes.size());
      text.append(bytes.substr(at, cr - at));
      if (cr < bytes.size()) text += "&#13;";
      at = cr + 1;
    }
  }

  std::string text;
  bool escapeCr;
};

// How a document's text is written: UTF-8, no white space added, nothing of the holder.
struct TextForm {
  // Written first (a declaration), or none.
  const char* prefix = "";
  bool escapeCarriageReturns = false;
};
// Throws std::bad_alloc when memory runs out.
std::string DocumentText(const XmlDocument& document, const TextForm& form);
// Replaces the file with the document's text through a temporary file, a sync and a
// rename: FALSE with the last error, the file as it was, when that fails. Throws
// std::bad_alloc when memory runs out.
[[nodiscard]] BOOL SaveDocument(const XmlDocument& document, std::string_view path, const TextForm& form);

}  // namespace dom
