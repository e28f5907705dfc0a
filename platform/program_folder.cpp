/*
 * Cuts the running program's path before its last backslash: C:\Suite\scan.exe gives C:\Suite,
 * C:\scan.exe just C:.
 */
#include "platform/program_folder.h"

#include "platform/modules.h"

namespace platform {

std::string ProgramFolder() {
  std::string path;
  if (GetModuleFileName(nullptr, path) == 0) return {};
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace platform
