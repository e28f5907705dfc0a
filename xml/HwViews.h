// Making the views the library hands out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
