// A results document's threats read from its text as a stream. The whole document is
// checked in the plain form the writer prints, and the traces of its one threats element
// with content are added, as they are read, to a collection of their own; the reader
// hands that whole to the detected threats when its walk of the other sections reaches
// the element, so that nothing is applied from a document that turns out malformed, and
// everything in the order the tree gives.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/threat/DetectedThreats.h"
#include "engine/threat/TraceArena.h"

namespace results_read {

struct StreamedThreats {
  // Which of the root's children named threats (in any case) it is, and its content.
  std::size_t ordinal = 0;
  std::string_view content{};
  // Declared before the entries whose traces are made in it.
  std::shared_ptr<TraceArena> arena;
  // The threats as the detected threats would hold them, had they been empty.
  DetectedThreats entries;
  // Set when a threat could not be read: the traces before it stand, and this logs and
  // sets the last error as the tree reader would have.
  std::function<void()> failure;
};

// Reads the document's threats as a stream. False when the document must be read as a
// tree: another form, no threats element with content, or more than one.
bool ReadStreamedThreats(std::string_view document, StreamedThreats& threats);

}  // namespace results_read
