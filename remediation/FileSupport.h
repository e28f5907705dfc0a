// Helpers the file and folder families share.
#pragma once

#include <string>

#include "remediation/Remediation.h"

namespace rem {

// The text before the last backslash ("X:\\" for a file at a drive's root); "." for a path
// without one.
std::string FolderOfPath(const std::string& path);
// The text after the last backslash; the whole path without one.
std::string NameOfPath(const std::string& path);
// Makes sure the folder of a path exists, creating every missing level.
bool EnsureFolderOf(const std::string& path);
// Deletes an existing file: up to two tries, the read-only attribute cleared between them.
bool ForceDelete(const std::string& path);

}  // namespace rem
