#include "xml/HwProgramFolder.h"

#include "platform/errors.h"
#include "platform/modules.h"
#include "xml/HwComError.h"

namespace hwxml {

bool ProgramFilePath(std::string_view relativePath, std::string& path) {
  std::string program;
  if (platform::GetModuleFileName(nullptr, program) == 0) return false;
  const std::size_t slash = program.rfind('\\');
  if (slash == std::string::npos || slash == 0) {
    platform::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  path = program.substr(0, slash) + "\\" + std::string(relativePath);
  return true;
}

std::string RecordFilePath(std::string_view folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    ThrowComError(E_INVALIDARG);
  }
  std::string path;
  if (!Guarded([&] { return ProgramFilePath(std::string(folder) + "\\" + std::string(name), path); })) {
    ThrowLastError();
  }
  return path;
}

}  // namespace hwxml
