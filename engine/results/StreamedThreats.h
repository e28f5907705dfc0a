// A results document's threats read from its text as a stream. The whole document is
// checked in the plain form the writer prints, and the traces of its one threats element
// with content are made as it goes; the reader hands them to the detected threats when
// its walk of the other sections reaches that element, so that nothing is applied from
// a document that turns out malformed, and everything in the order the tree gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/threat/TraceArena.h"
#include "engine/threat/adapters/ThreatData.h"

namespace results_read {

struct StreamedThreats {
  // What a threat element said when a trace of it was read: what an entry made for that
  // trace takes.
  struct Group {
    ThreatData data;
    std::int16_t actionRequested = 0;
    std::int16_t cleanerResult = 0;
  };
  struct Read {
    TracePtr trace;
    std::size_t group = 0;
    bool newBulkEntry = false;
  };

  // Which of the root's children named threats (in any case) it is, and its content.
  std::size_t ordinal = 0;
  std::string_view content{};
  // Declared before the traces made in it, so that it outlives them.
  std::shared_ptr<TraceArena> arena;
  std::vector<Group> groups;
  std::vector<Read> traces;
  // Set when a threat could not be read: the traces before it stand, and this logs and
  // sets the last error as the tree reader would have.
  std::function<void()> failure;
};

// Reads the document's threats as a stream. False when the document must be read as a
// tree: another form, no threats element with content, or more than one.
bool ReadStreamedThreats(std::string_view document, StreamedThreats& threats);

}  // namespace results_read
