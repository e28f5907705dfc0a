#include "platform/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <unordered_set>

#include "platform/backup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/profile.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

// A system library served here (fileName, upper case), or a shared object loaded by
// full path (shared, the dlopen handle).
struct HMODULE__ {
  const char* fileName;
  void* shared;
};

namespace platform {

namespace {

HMODULE__ gShell32{"SHELL32.DLL", nullptr};
HMODULE__ gShFolder{"SHFOLDER.DLL", nullptr};
HMODULE__ gKernel32{"KERNEL32.DLL", nullptr};

std::mutex gLoadedMutex;
std::unordered_set<HMODULE> gLoaded;

bool IsSystem(HMODULE module) { return module == &gShell32 || module == &gShFolder || module == &gKernel32; }

bool IsLoaded(HMODULE module) {
  std::lock_guard lock(gLoadedMutex);
  return gLoaded.count(module) != 0;
}

bool IsDriveAbsolute(std::string_view path) {
  for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

HMODULE LoadByFullPath(std::string_view fullPath) {
  const std::size_t slash = fullPath.find_last_of('\\');
  if (slash == std::string_view::npos || slash + 1 >= fullPath.size()) {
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
  void* shared = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (shared == nullptr) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  HMODULE module = new HMODULE__{nullptr, shared};
  std::lock_guard lock(gLoadedMutex);
  gLoaded.insert(module);
  return module;
}

HRESULT ShellGetFolderPath(HWND window, int csidl, HANDLE token, DWORD flags, std::string& path) {
  return SHGetFolderPath(window, csidl, token, flags, path);
}

BOOL ShellGetSpecialFolderPath(HWND window, std::string& path, int csidl, BOOL create) {
  return SHGetSpecialFolderPath(window, path, csidl, create);
}

HRESULT ShellGetKnownFolderPath(const GUID& id, DWORD flags, HANDLE token, std::string& path) {
  return SHGetKnownFolderPath(id, flags, token, path);
}

bool Missing(const MachineProfile& profile, const HMODULE__& module, std::string_view name) {
  const std::string library = module.fileName;
  return profile.missingExports.count(library) != 0 ||
         (!name.empty() && profile.missingExports.count(library + "!" + ToUpperAscii(name)) != 0);
}

// Which entry points a version's shell has: SHGetFolderPathW came with Windows 2000 and
// ME (and SHFolder.dll for the older ones), SHGetKnownFolderPath with Vista. The backup
// calls work on the NT family only.
bool HasEntryPoint(const MachineProfile& profile, const HMODULE__& module, std::string_view name) {
  if (Missing(profile, module, name)) return false;
  const bool nt = profile.platformId == VER_PLATFORM_WIN32_NT;
  if (&module == &gKernel32) return nt && (name == "BackupRead" || name == "BackupSeek");
  if (&module == &gShFolder) return name == "SHGetFolderPathW";
  if (name == "SHGetSpecialFolderPathW") return true;
  if (name == "SHGetFolderPathW") return nt ? profile.major >= 5 : (profile.major > 4 || profile.minor >= 90);
  if (name == "SHGetKnownFolderPath") return nt && profile.major >= 6;
  return false;
}

}  // namespace

std::string ModuleFileName(std::string_view moduleName) {
  const std::size_t slash = moduleName.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? moduleName : moduleName.substr(slash + 1);
  if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".dll")) name.remove_suffix(4);
  return "lib" + std::string(name) + ".so";
}

HMODULE LoadLibrary(std::string_view fileName) {
  if (IsDriveAbsolute(fileName)) return LoadByFullPath(fileName);
  const std::size_t slash = fileName.find_last_of("\\/");
  const std::string name = ToUpperAscii(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  HMODULE module = nullptr;
  if (name == "SHELL32.DLL" || name == "SHELL32") module = &gShell32;
  if (name == "SHFOLDER.DLL" || name == "SHFOLDER") module = &gShFolder;
  if (name == "KERNEL32.DLL" || name == "KERNEL32") module = &gKernel32;
  if (module == nullptr || Missing(*CurrentProfile(), *module, {})) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return module;
}

BOOL FreeLibrary(HMODULE module) {
  if (IsSystem(module)) return TRUE;
  {
    std::lock_guard lock(gLoadedMutex);
    if (module == nullptr || gLoaded.erase(module) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  const bool closed = ::dlclose(module->shared) == 0;
  delete module;
  if (!closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, std::string_view name) {
  if (!IsSystem(module)) {
    if (!IsLoaded(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    ::dlerror();
    void* entry = ::dlsym(module->shared, std::string(name).c_str());
    if (entry == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(entry);
  }
  if (!HasEntryPoint(*CurrentProfile(), *module, name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (name == "BackupRead") return reinterpret_cast<FARPROC>(static_cast<PFN_BackupRead>(&BackupRead));
  if (name == "BackupSeek") return reinterpret_cast<FARPROC>(static_cast<PFN_BackupSeek>(&BackupSeek));
  if (name == "SHGetFolderPathW") {
    return reinterpret_cast<FARPROC>(static_cast<PFN_SHGetFolderPathW>(&ShellGetFolderPath));
  }
  if (name == "SHGetSpecialFolderPathW") {
    return reinterpret_cast<FARPROC>(static_cast<PFN_SHGetSpecialFolderPathW>(&ShellGetSpecialFolderPath));
  }
  return reinterpret_cast<FARPROC>(static_cast<PFN_SHGetKnownFolderPath>(&ShellGetKnownFolderPath));
}

DWORD GetModuleFileName(HMODULE module, std::string& path) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string windows;
  if (!FromHostPath(std::string(buffer, static_cast<std::size_t>(length)), windows)) return 0;
  path = std::move(windows);
  return static_cast<DWORD>(Utf16Length(path));
}

}  // namespace platform
