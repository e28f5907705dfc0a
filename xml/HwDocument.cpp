#include "xml/HwDocument.h"

#include <new>

#include "platform/text.h"
#include "xml/HwComError.h"
#include "xml/HwXmlLimits.h"

namespace hwxml {

namespace {

// Comments and processing instructions are kept so that a save writes them back; no
// declaration (Save writes its own), no DOCTYPE, no whitespace-only text; one well-formed
// document within the limits.
constexpr dom::ParseRules kParseRules{pugi::parse_default | pugi::parse_comments | pugi::parse_pi, kMaxDocumentBytes,
                                      kMaxDocumentDepth};
// Declared UTF-8; a carriage return in text is kept as one.
constexpr dom::TextForm kTextForm{"<?xml version=\"1.0\" encoding=\"utf-8\"?>", true};

pugi::xml_encoding EncodingOf(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return pugi::encoding_utf16_le;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return pugi::encoding_utf16_be;
  return pugi::encoding_utf8;
}

}  // namespace

std::shared_ptr<HwDocument> HwDocument::Create() {
  return Guarded([] { return std::shared_ptr<HwDocument>(new HwDocument()); });
}

bool HwDocument::Parse(const void* bytes, std::size_t size, pugi::xml_encoding encoding) {
  return Guarded([&] {
    return dom::Load(document_, {.bytes = bytes, .size = size, .encoding = encoding}, kParseRules).loaded;
  });
}

bool HwDocument::LoadFile(std::string_view windowsPath) {
  std::string bytes;
  if (Guarded([&] { return dom::ReadFileBytes(windowsPath, kMaxDocumentBytes, bytes); }) != dom::FileRead::kRead) {
    document_.reset();
    return false;
  }
  return Parse(bytes.data(), bytes.size(), EncodingOf(bytes));
}

bool HwDocument::LoadText(std::string_view text) { return Parse(text.data(), text.size(), pugi::encoding_utf8); }

pugi::xml_node HwDocument::Root() const { return dom::DocumentElement(document_); }

std::string HwDocument::Text() const {
  if (!Root()) ThrowComError(E_POINTER);
  return Guarded([&] { return dom::DocumentText(document_, kTextForm); });
}

void HwDocument::Save(std::string_view windowsPath) const {
  if (!Root()) ThrowComError(E_POINTER);
  if (!Guarded([&] { return dom::SaveDocument(document_, windowsPath, kTextForm); })) ThrowLastError();
}

std::vector<pugi::xml_node> HwDocument::Select(const char* path) const {
  std::vector<pugi::xml_node> nodes;
  ThrowIfFailed(dom::SelectNodes(document_, path, nodes));
  return nodes;
}

pugi::xml_node HwDocument::SelectFirst(const char* path) const {
  const std::vector<pugi::xml_node> nodes = Select(path);
  return nodes.empty() ? pugi::xml_node() : nodes.front();
}

void HwDocument::Detach(pugi::xml_node node) {
  if (!node || node.type() == pugi::node_document) ThrowComError(E_POINTER);
  ThrowIfFailed(dom::Detach(node));
}

void HwDocument::SetText(pugi::xml_node element, std::string_view text) {
  if (element.type() != pugi::node_element) ThrowComError(E_POINTER);
  // The children stay alive for the views that hold them; an empty text adds no node.
  while (pugi::xml_node child = element.first_child()) Detach(child);
  if (text.empty() || text.front() == '\0') return;
  ThrowIfFailed(dom::SetText(element, text));
}

pugi::xml_node HwDocument::AppendElement(pugi::xml_node parent, const char* name) {
  if (parent.type() != pugi::node_element) ThrowComError(E_POINTER);
  pugi::xml_node element;
  ThrowIfFailed(dom::AppendElement(parent, name, element));
  return element;
}

HwNode HwDocument::Wrap(pugi::xml_node node) {
  return Guarded([&] { return HwNode{shared_from_this(), node.internal_object()}; });
}

HwDocument& DocumentOf(const HwNode& node) {
  if (node.document == nullptr) ThrowComError(E_POINTER);
  return *node.document;
}

pugi::xml_node NodeOf(const HwNode& node) { return node.IsSet() ? pugi::xml_node(node.node) : pugi::xml_node(); }

pugi::xml_node ElementOf(const HwNode& node) {
  const pugi::xml_node element = NodeOf(node);
  if (element.type() != pugi::node_element) ThrowComError(E_POINTER);
  return element;
}

std::string NodeText(pugi::xml_node node) {
  if (node.type() != pugi::node_element && node.type() != pugi::node_document) return node.value();
  return Guarded([&] { return dom::DescendantText(node); });
}

bool NameIs(pugi::xml_node node, std::string_view name) { return platform::EqualsNoCase(node.name(), name); }

pugi::xml_node FirstChildNamed(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (NameIs(child, name)) return child;
  }
  return pugi::xml_node();
}

pugi::xml_node LastChildNamed(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.last_child(); child; child = child.previous_sibling()) {
    if (NameIs(child, name)) return child;
  }
  return pugi::xml_node();
}

pugi::xml_node FirstChildElementNamed(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && NameIs(child, name)) return child;
  }
  return pugi::xml_node();
}

std::vector<pugi::xml_node> ChildrenNamed(pugi::xml_node parent, std::string_view name) {
  return Guarded([&] {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (NameIs(child, name)) children.push_back(child);
    }
    return children;
  });
}

std::vector<pugi::xml_node> ChildNodes(pugi::xml_node parent) {
  return Guarded([&] {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) children.push_back(child);
    return children;
  });
}

}  // namespace hwxml
