// DOM steps in the shape the engine's checked calls expect: each answers an HRESULT
// (S_OK, S_FALSE for "nothing there", or a failure code) instead of throwing.
// Elements may be created before they have a parent; appending moves them into place
// and the node handle stays valid.
#pragma once

#include <string>
#include <string_view>

#include "engine/common/XMLParser/CustomXMLParser.h"

namespace dom {

HRESULT CreateElement(XmlDocument* document, std::string_view name, XmlNode& element);
HRESULT AppendChild(XmlNode parent, XmlNode child);
// Sets an attribute, replacing one of the same name.
HRESULT SetAttribute(XmlNode element, std::string_view name, std::string_view value);
// S_FALSE (and an empty value) when the element has no such attribute.
HRESULT GetAttribute(XmlNode element, std::string_view name, std::string& value);
// Replaces the element's children by one text node.
HRESULT SetText(XmlNode element, std::string_view text);
// S_FALSE (and a null node) when the path finds nothing.
HRESULT SelectSingleNode(XmlNode parent, std::string_view path, XmlNode& found);

// True for the document's hidden holder of elements that have no parent yet.
bool IsDetachedHolder(XmlNode node);
// False for an element waiting for a parent, or below one: not part of the document yet.
bool IsPlaced(XmlNode node);

// Whether a node's or attribute's name is exactly expected, without a library call: the
// readers make this test for every child of large documents.
constexpr bool NameIs(const char* name, const char* expected) {
  while (*expected != '\0' && *name == *expected) {
    ++name;
    ++expected;
  }
  return *name == *expected;
}

}  // namespace dom
