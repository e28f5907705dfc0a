// A uuencoded file inside a message's text: where its block lies and what it decodes to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mimesplit {

struct UuFile {
  std::string name;  // from the "begin" line
  std::string data;  // the decoded bytes
  std::string text;  // the text without the block
};

// Finds the first "begin <octal mode> <name>" line and the block it starts (through its
// "end" line, or to the end of the text when there is none) and decodes it. False when
// the text holds no such line.
bool SplitUuencoded(std::string_view text, UuFile& file);

}  // namespace mimesplit
