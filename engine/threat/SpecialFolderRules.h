// Path rules over the folders of a special-folder token. A token may stand for several
// folders (the 32-bit and the native program and system folders, every user's profile),
// and a protected place is protected under each of them.
#pragma once

#include <string_view>

class SystemData;

namespace folder_rules {

// Whether path begins, without regard to case, with a folder of token followed directly by
// below. A token the model does not know stands for the empty folder, so the rule then
// tests below alone.
bool StartsWithTokenFolder(SystemData& sd, const char* token, std::string_view below, std::string_view path);
// Whether path equals a folder of token followed by below, without regard to case.
bool EqualsTokenFolder(SystemData& sd, const char* token, std::string_view below, std::string_view path);

}  // namespace folder_rules
