// Whether a results document's threats can be read from its text as a stream: the whole
// document is in the plain form the writer prints, and its root has exactly one threats
// element with content. ordinal counts the root's children named threats (in any case)
// before that one; content is what lies between its tags.
#pragma once

#include <cstddef>
#include <string_view>

namespace results_read {

bool FindStreamedThreats(std::string_view document, std::size_t& ordinal, std::string_view& content);

}  // namespace results_read
