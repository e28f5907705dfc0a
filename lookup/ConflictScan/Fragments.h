// The decrypted list as program-name fragments, upper-cased, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace conflictscan {

// Pieces between CR LF or ';' (runs skipped), trimmed; a piece of only blanks ends the list.
std::vector<std::u16string> ParseFragments(std::u16string_view text);

// ASCII letters only, as the list is matched.
std::u16string UpperAscii(std::u16string_view text);

}  // namespace conflictscan
