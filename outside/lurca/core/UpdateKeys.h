// The public keys an update may be signed with besides the core folder's own: the key
// files an admin put in the folder's update-keys folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lurca {

// The paths of the key files of keysFolder (a Windows path), in name order, that nobody
// but root can have changed (platform/trusted_files.h); refused says why each other entry
// is left out. A missing folder holds none.
std::vector<std::string> AdminKeyFiles(const std::string& keysFolder,
                                       const std::function<void(const std::string&)>& refused);

}  // namespace lurca
