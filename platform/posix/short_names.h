// 8.3 names as the FAT and NTFS file systems form them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether a name is itself a valid short name: at most eight characters, one optional
// dot and at most three more, and only characters short names allow (in either letter
// case, as NTFS takes them). Such a name needs no separate short name.
bool IsShortNameValid(std::string_view name);

// The n-th candidate short name for a long name (n >= 1): up to six characters of the
// name in upper case, "~n", and up to three characters of its extension.
std::string ShortNameCandidate(std::string_view longName, unsigned n);

}  // namespace platform
