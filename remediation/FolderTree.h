// Whole folder trees: deleting one through folder handles, copying one.
#pragma once

#include <string>

namespace rem {

// Deletes the folder a path names with everything below it. Each level is opened from
// the one above with no link followed, so a link (even one swapped in during the walk)
// is removed as a link and nothing outside the tree is touched. Failures are logged and
// the walk goes on; the caller tells the outcome by whether the folder still exists.
void DeleteTree(const std::string& path);

// Whether target is source or lies inside it, both compared as full paths with every
// link resolved (a target that does not exist yet by its nearest existing folder).
bool IsInsideFolder(const std::string& target, const std::string& source);

// Copies the files and folders below source into target (which exists). Links are not
// followed or copied. False when an entry could not be copied (the walk stops there).
bool CopyTree(const std::string& source, const std::string& target);

}  // namespace rem
