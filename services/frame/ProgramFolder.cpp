#include "services/frame/ProgramFolder.h"

#include "platform/modules.h"

namespace svcframe {

std::string ProgramFolder() {
  std::string path;
  if (platform::GetModuleFileName(nullptr, path) == 0) return {};
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace svcframe
