// The uninstall entries of the machine, matched against the fragments.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace conflictscan {

inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kDisplayNameValue = "DisplayName";

// Appends to names each sub-key's value that holds a fragment (as read, once per
// sub-key); true when one was added.
bool EnumRegSubKeysLookForStrings(HKEY root, const char* key, const char* valueName,
                                  const std::vector<std::u16string>& fragments, std::vector<std::u16string>& names);

}  // namespace conflictscan
