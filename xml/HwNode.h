// A node of a shared in-memory document, as the views hold it. Copies share the document,
// which lives as long as any factory or view holds it, so a view outlives its factory.
#pragma once

#include <memory>

namespace pugi {
struct xml_node_struct;
}
namespace hwxml {
class HwDocument;
}

struct HwNode {
  std::shared_ptr<hwxml::HwDocument> document;
  // Null for no node; the document node itself for the views on a whole document.
  pugi::xml_node_struct* node = nullptr;

  bool IsSet() const { return document != nullptr && node != nullptr; }
};
