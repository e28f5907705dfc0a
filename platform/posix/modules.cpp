#include "platform/modules.h"

#include <unistd.h>

#include <climits>

#include "platform/backup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/profile.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

struct HMODULE__ {
  const char* fileName;  // upper case
};

namespace platform {

namespace {

HMODULE__ gShell32{"SHELL32.DLL"};
HMODULE__ gShFolder{"SHFOLDER.DLL"};
HMODULE__ gKernel32{"KERNEL32.DLL"};

bool IsModule(HMODULE module) { return module == &gShell32 || module == &gShFolder || module == &gKernel32; }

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

HMODULE LoadLibrary(std::string_view fileName) {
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
  if (!IsModule(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, std::string_view name) {
  if (!IsModule(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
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
