#include "platform/xml_dom.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/atomic_file.h"
#include "platform/files.h"

namespace dom {

namespace {

constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kFalse = 1;  // S_FALSE
// A name no parsed document can hold, so the holder never meets real content.
constexpr const char* kHolderName = "#detached";

XmlNode FindHolder(XmlNode document) {
  for (XmlNode child = document.first_child(); child; child = child.next_sibling()) {
    if (IsDetachedHolder(child)) return child;
  }
  return XmlNode();
}

// The holder of the node's document, made when there is none yet; null when memory ran out.
XmlNode HolderOf(XmlNode node) {
  XmlNode document = node.root();
  XmlNode holder = FindHolder(document);
  if (holder) return holder;
  holder = document.append_child(pugi::node_element);
  if (holder && !holder.set_name(kHolderName)) {
    document.remove_child(holder);
    holder = XmlNode();
  }
  return holder;
}

// The document element of a document node.
XmlNode ElementInTree(XmlNode document) {
  for (XmlNode child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && !IsDetachedHolder(child)) return child;
  }
  return XmlNode();
}

bool ValidName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

bool UniqueAttributeNames(XmlNode element) {
  std::vector<std::string_view> names;
  for (const pugi::xml_attribute& attribute : element.attributes()) names.emplace_back(attribute.name());
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// XML's line end handling for processing instructions, which the parser leaves as found.
void NormaliseLineEnds(XmlNode instruction) {
  const std::string_view value = instruction.value();
  if (value.find('\r') == std::string_view::npos) return;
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

// What the parser lets pass but a validating DOM refuses: no document element or several,
// an attribute named twice; and nesting deeper than maxDepth.
bool WellFormed(XmlDocument& document, std::size_t maxDepth) {
  int elements = 0;
  for (XmlNode child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
  }
  if (elements != 1) return false;
  // Depth-first without recursion, counting the levels below the document.
  std::size_t depth = 1;
  XmlNode current = document.first_child();
  while (current) {
    if (current.type() == pugi::node_element && !UniqueAttributeNames(current)) return false;
    if (current.type() == pugi::node_pi) NormaliseLineEnds(current);
    if (XmlNode child = current.first_child()) {
      if (++depth > maxDepth) return false;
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

bool IsDetachedHolder(XmlNode node) {
  return node.type() == pugi::node_element && node.parent().type() == pugi::node_document &&
         std::string_view(node.name()) == kHolderName;
}

// Only an element right under the document can be the holder: the node's outermost
// ancestor is found and tested once (readers ask this for every element they read).
bool IsPlaced(XmlNode node) {
  // A parsed document has one child under the document and no holder: then every node
  // is placed, known without walking up from each (a few calls instead of three a level).
  const XmlNode only = node.root().first_child();
  if (only && !only.next_sibling() && !NameIs(only.name(), kHolderName)) return true;
  XmlNode outermost = node;
  for (XmlNode up = node.parent(); up && up.type() != pugi::node_document; up = up.parent()) outermost = up;
  return !IsDetachedHolder(outermost);
}

XmlNode DocumentElement(const XmlDocument& document) { return ElementInTree(document); }

HRESULT CreateElement(XmlDocument* document, std::string_view name, XmlNode& element) {
  element = XmlNode();
  if (document == nullptr) return kPointer;
  if (!ValidName(name)) return kInvalidArg;
  try {
    XmlNode holder = HolderOf(*document);
    if (!holder) return E_OUTOFMEMORY;
    element = holder.append_child(std::string(name).c_str());
    return element ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AppendElement(XmlNode parent, std::string_view name, XmlNode& element) {
  element = XmlNode();
  if (parent.type() != pugi::node_element) return parent ? E_FAIL : kInvalidArg;
  if (!ValidName(name)) return kInvalidArg;
  try {
    element = parent.append_child(std::string(name).c_str());
    return element ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AppendChild(XmlNode parent, XmlNode child) {
  if (!parent || !child) return kInvalidArg;
  if (parent.type() != pugi::node_element && parent.type() != pugi::node_document) return E_FAIL;
  if (parent.root() != child.root()) return kInvalidArg;
  // A document holds one document element.
  if (parent.type() == pugi::node_document && child.type() == pugi::node_element && ElementInTree(parent)) {
    return E_FAIL;
  }
  const XmlNode oldParent = child.parent();
  if (!parent.append_move(child)) return E_FAIL;  // also refuses to move a node below itself
  if (IsDetachedHolder(oldParent) && !oldParent.first_child()) oldParent.parent().remove_child(oldParent);
  return S_OK;
}

HRESULT Detach(XmlNode node) {
  if (!node) return kInvalidArg;
  if (node.type() == pugi::node_document) return E_FAIL;
  try {
    XmlNode holder = HolderOf(node);
    if (!holder) return E_OUTOFMEMORY;
    return holder.append_move(node) ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetAttribute(XmlNode element, std::string_view name, std::string_view value) {
  if (element.type() != pugi::node_element) return element ? E_FAIL : kInvalidArg;
  if (!ValidName(name)) return kInvalidArg;
  try {
    const std::string key(name);
    pugi::xml_attribute attribute = element.attribute(key.c_str());
    if (!attribute) attribute = element.append_attribute(key.c_str());
    if (!attribute || !attribute.set_value(std::string(value).c_str())) return E_OUTOFMEMORY;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetAttribute(XmlNode element, std::string_view name, std::string& value) {
  value.clear();
  if (element.type() != pugi::node_element) return element ? E_FAIL : kInvalidArg;
  try {
    const pugi::xml_attribute attribute = element.attribute(std::string(name).c_str());
    if (!attribute) return kFalse;
    value = attribute.value();
    return S_OK;
  } catch (const std::bad_alloc&) {
    value.clear();
    return E_OUTOFMEMORY;
  }
}

HRESULT SetText(XmlNode element, std::string_view text) {
  if (element.type() != pugi::node_element) return element ? E_FAIL : kInvalidArg;
  try {
    while (XmlNode child = element.first_child()) element.remove_child(child);
    XmlNode node = element.append_child(pugi::node_pcdata);
    if (!node || !node.set_value(std::string(text).c_str())) return E_OUTOFMEMORY;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SelectSingleNode(XmlNode parent, std::string_view path, XmlNode& found) {
  found = XmlNode();
  if (!parent) return kInvalidArg;
  try {
    found = parent.select_node(std::string(path).c_str()).node();
    if (found && !IsPlaced(found)) {
      // The first answer waits in the holder: the first one in the tree, if any.
      std::vector<XmlNode> placed;
      const HRESULT hr = SelectNodes(parent, path, placed);
      found = placed.empty() ? XmlNode() : placed.front();
      if (FAILED(hr)) return hr;
    }
    return found ? S_OK : kFalse;
  } catch (const pugi::xpath_exception&) {
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SelectNodes(XmlNode parent, std::string_view path, std::vector<XmlNode>& found) {
  found.clear();
  if (!parent) return kInvalidArg;
  try {
    pugi::xpath_node_set all = parent.select_nodes(std::string(path).c_str());
    all.sort();
    const bool holderExists = static_cast<bool>(FindHolder(parent.root()));
    for (const pugi::xpath_node& candidate : all) {
      if (candidate.node() && (!holderExists || IsPlaced(candidate.node()))) found.push_back(candidate.node());
    }
    return S_OK;
  } catch (const pugi::xpath_exception&) {
    found.clear();
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    found.clear();
    return E_OUTOFMEMORY;
  }
}

std::string DescendantText(XmlNode node) {
  std::string text;
  // Depth-first without recursion: hostile documents may nest deeply.
  XmlNode current = node.first_child();
  while (current) {
    if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) text += current.value();
    if (XmlNode child = current.first_child()) {
      current = child;
      continue;
    }
    while (current != node && !current.next_sibling()) current = current.parent();
    if (current == node) break;
    current = current.next_sibling();
  }
  return text;
}

XmlLoad Load(XmlDocument& document, const XmlText& text, const ParseRules& rules) {
  document.reset();
  XmlLoad load;
  if (text.size > rules.maxBytes) return load;
  load.parse = document.load_buffer(text.bytes, text.size, rules.options, text.encoding);
  load.loaded = load.parse && (rules.maxDepth == 0 || WellFormed(document, rules.maxDepth));
  if (!load.loaded) document.reset();
  return load;
}

FileRead ReadFileBytes(std::string_view path, std::size_t limit, std::string& bytes) {
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) return FileRead::kCannotOpen;
  FileRead read = FileRead::kRead;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got > limit - bytes.size()) {
      read = FileRead::kTooLarge;
      break;
    }
    bytes.append(buffer, got);
    if (got < sizeof buffer) {
      if (std::ferror(file) != 0) read = FileRead::kCannotRead;
      break;
    }
  }
  std::fclose(file);
  return read;
}

std::string DocumentText(const XmlDocument& document, const TextForm& form) {
  StringWriter writer(form.escapeCarriageReturns);
  writer.text = form.prefix;
  for (XmlNode child = document.first_child(); child; child = child.next_sibling()) {
    if (!IsDetachedHolder(child)) child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  }
  return std::move(writer.text);
}

BOOL SaveDocument(const XmlDocument& document, std::string_view path, const TextForm& form) {
  return platform::ReplaceFileContents(path, DocumentText(document, form));
}

}  // namespace dom
