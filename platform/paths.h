// Windows paths as text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// name inside folder: one backslash between them, none added after an empty folder.
inline std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace platform
