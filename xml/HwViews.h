// Making the views the library hands out.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/HwComError.h"
#include "xml/HwDocument.h"

namespace hwxml {

// For the views that read their element's attributes: E_POINTER at construction when
// there is no element.
inline HwNode RequireElement(HwNode node) {
  ElementOf(node);
  return node;
}

// The whole text of an element's first child of that name (any letter case); none
// without one.
inline std::optional<std::string> ChildText(const HwNode& element, std::string_view name) {
  const pugi::xml_node child = FirstChildNamed(ElementOf(element), name);
  if (!child) return std::nullopt;
  return NodeText(child);
}

// The first element a fixed path selects in the document a view holds, wrapped for the
// attribute helpers; unset when there is none. E_POINTER when the view holds no document.
HwNode SelectedElement(const HwNode& document, const char* path);

// An attribute of the element a path selects at the call; without the element the
// getters give the fallback (a flag 0) and the setters change nothing.
int FlagAt(const HwNode& document, const char* path, const char* name);
int NumberAt(const HwNode& document, const char* path, const char* name, int fallback);
void SetFlagAt(const HwNode& document, const char* path, const char* name, int value);
void SetNumberAt(const HwNode& document, const char* path, const char* name, int value);

// A new element appended as the last child of parent, with these attributes in this order.
pugi::xml_node AppendElementWith(HwDocument& document, pugi::xml_node parent, const char* name,
                                 std::initializer_list<std::pair<const char*, const char*>> attributes);

// Takes out of parent the first node the path selects whose attribute equals value
// without regard to case; no match changes nothing. E_POINTER for a node without the
// attribute met before the match; E_INVALIDARG when the match is not parent's child, as a
// DOM refuses to remove another element's child.
void RemoveFirstWithAttribute(HwDocument& document, pugi::xml_node parent, const char* path, const char* attribute,
                              std::string_view value);

// A new view on a node of the document; null for no node.
template <class View>
std::unique_ptr<View> NewView(HwDocument& document, pugi::xml_node node) {
  if (!node) return nullptr;
  return Guarded([&] { return std::make_unique<View>(document.Wrap(node)); });
}

// One new view per node.
template <class View>
std::vector<std::unique_ptr<View>> NewViews(HwDocument& document, const std::vector<pugi::xml_node>& nodes) {
  return Guarded([&] {
    std::vector<std::unique_ptr<View>> views;
    views.reserve(nodes.size());
    for (const pugi::xml_node& node : nodes) views.push_back(NewView<View>(document, node));
    return views;
  });
}

}  // namespace hwxml
