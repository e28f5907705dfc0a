// 8.3 names as the FAT and NTFS file systems form them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether a name is itself a valid short name: at most eight characters, one optional
// dot and at most three more, and only characters short names allow (in either letter
// case, as NTFS takes them). Such a name needs no separate short name.
bool IsShortNameValid(std::string_view name);

// The n-th candidate short name for a long name (n >= 1): up to six characters of the
// name in upper case, "~n", and up to three characters of its extension.
std::string ShortNameCandidate(std::string_view longName, unsigned n);

// A folder of more entries than this gets no further short names.
constexpr std::size_t kMaxShortNamedEntries = 1u << 20;

// The short names of a folder's entries (its whole listing), computed rather than kept, so
// that a listing writes nothing: each name kept (entry -> short) stands, and every other
// entry that needs one gets, in sorted order, the first candidate that no kept name and no
// entry that is itself a short name takes. The same listing always gives the same names,
// and keeping any of them later changes none of the others.
std::map<std::string, std::string> FormShortNames(std::vector<std::string> entries,
                                                  const std::map<std::string, std::string>& kept);

}  // namespace platform
