// Limits on the documents HwXml accepts from files and texts, kept in one place. A
// document beyond them does not load, as a malformed one does not.
#pragma once

#include <cstddef>

namespace hwxml {

// Settings files and records are small; a results document of a large scan stays well
// below this.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;
// Levels of elements below the document: the library's files use fewer than ten. Keeps
// walks short and the indented saved text within a small multiple of the document.
inline constexpr std::size_t kMaxDocumentDepth = 64;

}  // namespace hwxml
