#include "xml/HwProgramFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "xml/HwComError.h"

namespace hwxml {

namespace {

// A folder of the user's own, made private when missing; an existing one must be a real
// folder (never a link to elsewhere).
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info {};
  if (errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  platform::SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

// Every missing folder above a path, made 0700 as the base directory rules ask.
bool Folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      platform::SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string UserStateFolder(const char* xdgStateHome, const char* home) {
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/harrowind";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/harrowind";
  return {};
}

std::string RecordFolderPathFor(bool root, std::string_view folder, const char* xdgStateHome, const char* home) {
  std::string path;
  if (root) {
    if (!Guarded([&] { return ProgramFilePath(folder, path); })) ThrowLastError();
    return path;
  }
  const std::string state = UserStateFolder(xdgStateHome, home);
  const std::string host = state + "/" + std::string(folder);
  if (state.empty()) {
    platform::SetLastError(ERROR_PATH_NOT_FOUND);
    ThrowLastError();
  }
  if (!Guarded([&] { return Folders(state) && PrivateFolder(state) && PrivateFolder(host); })) ThrowLastError();
  if (!Guarded([&] { return platform::FromHostPath(host, path); })) ThrowLastError();
  return path;
}

bool SystemRecords() { return ::geteuid() == 0; }

std::string RecordFolderPath(std::string_view folder) {
  return RecordFolderPathFor(SystemRecords(), folder, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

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
  return RecordFolderPath(folder) + "\\" + std::string(name);
}

}  // namespace hwxml
