#include "xml/HwDocumentRoot.h"

#include <new>

#include "xml/HwDocument.h"

namespace hwxml {

std::optional<std::string> DocumentRootName(std::string_view text) {
  try {
    const std::shared_ptr<HwDocument> document = HwDocument::Create();
    if (!document->LoadText(text)) return std::nullopt;
    return std::string(document->Root().name());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace hwxml
