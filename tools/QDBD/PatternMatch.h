// The white list's wild cards: "?" one character, "*" any run, ".*" optional after a
// name; in path mode neither crosses a backslash, and a pattern ending with a backslash
// takes in everything below that folder. Letters compare without case.
#pragma once

#include <string_view>

namespace qdbd {

enum class PatternMode { Name, Path };

// Runs in time proportional to the pattern's length times the text's over 64, whatever the
// pattern.
bool PatternMatches(std::string_view pattern, std::string_view text, PatternMode mode);

}  // namespace qdbd
