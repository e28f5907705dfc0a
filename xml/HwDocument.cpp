#include "xml/HwDocument.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "xml/HwComError.h"
#include "xml/HwStringWriter.h"
#include "xml/HwXmlLimits.h"

namespace hwxml {

namespace {

// Comments and processing instructions are kept so that a save writes them back; no
// declaration (Save writes its own), no DOCTYPE, no whitespace-only text.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
// A name no parsed document can hold.
constexpr const char* kHolderName = "#detached";
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// XML's line end handling for processing instructions, which the parser leaves as found.
void NormaliseLineEnds(pugi::xml_node instruction) {
  std::string value = instruction.value();
  if (value.find('\r') == std::string::npos) return;
  std::string normal;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\r') {
      normal += value[i];
    } else if (i + 1 >= value.size() || value[i + 1] != '\n') {
      normal += '\n';
    }
  }
  if (!instruction.set_value(normal.c_str())) throw std::bad_alloc();
}

// At most limit bytes of a file; false when it cannot be read or is larger.
bool ReadFileBytes(std::string_view path, std::size_t limit, std::string& bytes) {
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) return false;
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got > limit - bytes.size()) {
      ok = false;
      break;
    }
    bytes.append(buffer, got);
    if (got < sizeof buffer) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

pugi::xml_encoding EncodingOf(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return pugi::encoding_utf16_le;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return pugi::encoding_utf16_be;
  return pugi::encoding_utf8;
}

bool UniqueAttributeNames(pugi::xml_node element) {
  std::vector<std::string_view> names;
  for (const pugi::xml_attribute& attribute : element.attributes()) names.emplace_back(attribute.name());
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// What the parser lets pass but a DOM refuses as not well-formed: no document element or
// several, an attribute named twice; and what is beyond the limits. Mends the line ends
// of processing instructions on the way.
bool WellFormed(pugi::xml_document& document) {
  int elements = 0;
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
  }
  if (elements != 1) return false;
  // Depth-first without recursion, counting the levels below the document.
  std::size_t depth = 1;
  pugi::xml_node current = document.first_child();
  while (current) {
    if (current.type() == pugi::node_element && !UniqueAttributeNames(current)) return false;
    if (current.type() == pugi::node_pi) NormaliseLineEnds(current);
    if (pugi::xml_node child = current.first_child()) {
      if (++depth > kMaxDocumentDepth) return false;
      current = child;
      continue;
    }
    while (current && !current.next_sibling()) {
      current = current.parent();
      if (current == document) return true;
      --depth;
    }
    if (current) current = current.next_sibling();
  }
  return true;
}

}  // namespace

std::shared_ptr<HwDocument> HwDocument::Create() {
  return Guarded([] { return std::shared_ptr<HwDocument>(new HwDocument()); });
}

bool HwDocument::Parse(const void* bytes, std::size_t size, pugi::xml_encoding encoding) {
  return Guarded([&] {
    document_.reset();
    holder_ = pugi::xml_node();
    if (size <= kMaxDocumentBytes && document_.load_buffer(bytes, size, kParseOptions, encoding) &&
        WellFormed(document_)) {
      return true;
    }
    document_.reset();
    return false;
  });
}

bool HwDocument::LoadFile(std::string_view windowsPath) {
  std::string bytes;
  if (!Guarded([&] { return ReadFileBytes(windowsPath, kMaxDocumentBytes, bytes); })) {
    document_.reset();
    return false;
  }
  return Parse(bytes.data(), bytes.size(), EncodingOf(bytes));
}

bool HwDocument::LoadText(std::string_view text) { return Parse(text.data(), text.size(), pugi::encoding_utf8); }

pugi::xml_node HwDocument::Root() const {
  for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && child != holder_) return child;
  }
  return pugi::xml_node();
}

std::string HwDocument::Text() const {
  if (!Root()) ThrowComError(E_POINTER);
  return Guarded([&] {
    StringWriter writer;
    writer.text = kDeclaration;
    for (pugi::xml_node child = document_.first_child(); child; child = child.next_sibling()) {
      if (child != holder_) child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    }
    return std::move(writer.text);
  });
}

void HwDocument::Save(std::string_view windowsPath) const {
  const std::string text = Text();
  if (!platform::ReplaceFileContents(windowsPath, text)) ThrowLastError();
}

bool HwDocument::Detached(pugi::xml_node node) const {
  if (!holder_) return false;
  for (; node; node = node.parent()) {
    if (node == holder_) return true;
  }
  return false;
}

std::vector<pugi::xml_node> HwDocument::Select(const char* path) const {
  return Guarded([&] {
    std::vector<pugi::xml_node> nodes;
    try {
      pugi::xpath_node_set found = document_.select_nodes(path);
      found.sort();
      for (const pugi::xpath_node& node : found) {
        if (node.node() && !Detached(node.node())) nodes.push_back(node.node());
      }
    } catch (const pugi::xpath_exception&) {
      ThrowComError(E_FAIL);
    }
    return nodes;
  });
}

pugi::xml_node HwDocument::SelectFirst(const char* path) const {
  const std::vector<pugi::xml_node> nodes = Select(path);
  return nodes.empty() ? pugi::xml_node() : nodes.front();
}

void HwDocument::Detach(pugi::xml_node node) {
  if (!node || node.type() == pugi::node_document) ThrowComError(E_POINTER);
  if (!holder_) {
    holder_ = document_.append_child(pugi::node_element);
    if (!holder_ || !holder_.set_name(kHolderName)) {
      if (holder_) document_.remove_child(holder_);
      holder_ = pugi::xml_node();
      ThrowComError(E_OUTOFMEMORY);
    }
  }
  if (!holder_.append_move(node)) ThrowComError(E_FAIL);
}

void HwDocument::SetText(pugi::xml_node element, std::string_view text) {
  if (element.type() != pugi::node_element) ThrowComError(E_POINTER);
  // A text ends at its first NUL, as a C string does.
  const std::string value(text.substr(0, text.find('\0')));
  while (pugi::xml_node child = element.first_child()) Detach(child);
  if (value.empty()) return;
  pugi::xml_node node = element.append_child(pugi::node_pcdata);
  if (!node || !node.set_value(value.c_str())) ThrowComError(E_OUTOFMEMORY);
}

pugi::xml_node HwDocument::AppendElement(pugi::xml_node parent, const char* name) {
  if (parent.type() != pugi::node_element) ThrowComError(E_POINTER);
  pugi::xml_node element = parent.append_child(name);
  if (!element) ThrowComError(E_OUTOFMEMORY);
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
  return Guarded([&] {
    std::string text;
    // Depth-first without recursion.
    pugi::xml_node current = node.first_child();
    while (current) {
      if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) text += current.value();
      if (pugi::xml_node child = current.first_child()) {
        current = child;
        continue;
      }
      while (current != node && !current.next_sibling()) current = current.parent();
      if (current == node) break;
      current = current.next_sibling();
    }
    return text;
  });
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
