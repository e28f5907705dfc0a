#include "platform/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace platform {

namespace {

bool IsDriveAbsolute(std::string_view path) {
  for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

std::string ModuleFileName(std::string_view moduleName) {
  const std::size_t slash = moduleName.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? moduleName : moduleName.substr(slash + 1);
  if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".dll")) name.remove_suffix(4);
  return "lib" + std::string(name) + ".so";
}

HMODULE LoadLibrary(std::string_view fullPath) {
  const std::size_t slash = fullPath.find_last_of('\\');
  if (!IsDriveAbsolute(fullPath) || slash == std::string_view::npos || slash + 1 >= fullPath.size()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string windowsPath(fullPath.substr(0, slash + 1));
  windowsPath += ModuleFileName(fullPath.substr(slash + 1));
  std::string host;
  struct stat st;
  if (!ToHostPath(windowsPath, host) || host.empty() || host[0] != '/' || ::stat(host.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The path holds a slash, so dlopen takes it as it is and searches nothing.
  void* module = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ::dlerror();
  void* entry = ::dlsym(static_cast<void*>(module), name);
  if (entry == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(entry);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::dlclose(static_cast<void*>(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
