#include "platform/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/backup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native.h"
#include "platform/posix/profile.h"
#include "platform/processes.h"
#include "platform/sfc.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/trusted_files.h"
#include "platform/wow64.h"
#ifdef HW_TEST_HOOKS
#include "platform/testkit/PlatformHooks.h"
#endif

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
HMODULE__ gPsapi{"PSAPI.DLL", nullptr};
HMODULE__ gKernel32{"KERNEL32.DLL", nullptr};
HMODULE__ gNtdll{"NTDLL.DLL", nullptr};
HMODULE__ gSfc{"SFC.DLL", nullptr};

HMODULE__* const kLibraries[] = {&gShell32, &gShFolder, &gPsapi, &gKernel32, &gNtdll, &gSfc};

HRESULT ShellGetFolderPath(HWND window, int csidl, HANDLE token, DWORD flags, std::string& path) {
  return SHGetFolderPath(window, csidl, token, flags, path);
}

BOOL ShellGetSpecialFolderPath(HWND window, std::string& path, int csidl, BOOL create) {
  return SHGetSpecialFolderPath(window, path, csidl, create);
}

HRESULT ShellGetKnownFolderPath(const GUID& id, DWORD flags, HANDLE token, std::string& path) {
  return SHGetKnownFolderPath(id, flags, token, path);
}

template <typename F>
FARPROC Proc(F function) {
  return reinterpret_cast<FARPROC>(function);
}

// Which versions have an entry point: the NT family from Windows 2000 on, Windows
// 95/98/ME, or the NT family of any version.
enum class Since { Always, Nt, Nt5, Xp, Nt6, Win9xOrNt5, Nt5Unicode, Shell2000 };

struct EntryPoint {
  const HMODULE__* module;
  const char* name;
  FARPROC address;
  Since since;
};

const EntryPoint kEntryPoints[] = {
    {&gShell32, "SHGetSpecialFolderPathW", Proc<PFN_SHGetSpecialFolderPathW>(&ShellGetSpecialFolderPath),
     Since::Always},
    {&gShell32, "SHGetFolderPathW", Proc<PFN_SHGetFolderPathW>(&ShellGetFolderPath), Since::Shell2000},
    {&gShell32, "SHGetKnownFolderPath", Proc<PFN_SHGetKnownFolderPath>(&ShellGetKnownFolderPath), Since::Nt6},
    {&gShFolder, "SHGetFolderPathW", Proc<PFN_SHGetFolderPathW>(&ShellGetFolderPath), Since::Always},
    {&gPsapi, "EnumProcesses", Proc<PFN_EnumProcesses>(&EnumProcesses), Since::Nt},
    {&gPsapi, "EnumProcessModules", Proc<PFN_EnumProcessModules>(&EnumProcessModules), Since::Nt},
    {&gPsapi, "GetModuleFileNameExW", Proc<PFN_GetModuleFileNameExW>(&GetModuleFileNameEx), Since::Nt},
    {&gPsapi, "GetModuleInformation", Proc<PFN_GetModuleInformation>(&GetModuleInformation), Since::Nt},
    // The snapshot functions came with Windows 95 and, on the NT family, with Windows 2000.
    {&gKernel32, "CreateToolhelp32Snapshot", Proc<PFN_CreateToolhelp32Snapshot>(&CreateToolhelp32Snapshot),
     Since::Win9xOrNt5},
    {&gKernel32, "Process32First", Proc<PFN_Process32First>(&Process32First), Since::Win9xOrNt5},
    {&gKernel32, "Process32Next", Proc<PFN_Process32Next>(&Process32Next), Since::Win9xOrNt5},
    {&gKernel32, "Module32First", Proc<PFN_Module32First>(&Module32First), Since::Win9xOrNt5},
    {&gKernel32, "Module32Next", Proc<PFN_Module32Next>(&Module32Next), Since::Win9xOrNt5},
    {&gKernel32, "Process32FirstW", Proc<PFN_Process32FirstW>(&Process32FirstW), Since::Nt5Unicode},
    {&gKernel32, "Process32NextW", Proc<PFN_Process32NextW>(&Process32NextW), Since::Nt5Unicode},
    {&gKernel32, "Module32FirstW", Proc<PFN_Module32FirstW>(&Module32FirstW), Since::Nt5Unicode},
    {&gKernel32, "Module32NextW", Proc<PFN_Module32NextW>(&Module32NextW), Since::Nt5Unicode},
    {&gNtdll, "ZwQuerySystemInformation", Proc<PFN_ZwQuerySystemInformation>(&ZwQuerySystemInformation), Since::Nt},
    {&gNtdll, "ZwOpenThread", Proc<PFN_ZwOpenThread>(&ZwOpenThread), Since::Nt},
    {&gNtdll, "ZwQueryInformationThread", Proc<PFN_ZwQueryInformationThread>(&ZwQueryInformationThread), Since::Nt},
    {&gNtdll, "ZwSuspendThread", Proc<PFN_ZwSuspendThread>(&ZwSuspendThread), Since::Nt},
    {&gNtdll, "ZwResumeThread", Proc<PFN_ZwResumeThread>(&ZwResumeThread), Since::Nt},
    {&gNtdll, "ZwTerminateThread", Proc<PFN_ZwTerminateThread>(&ZwTerminateThread), Since::Nt},
    {&gNtdll, "ZwClose", Proc<PFN_ZwClose>(&ZwClose), Since::Nt},
    {&gKernel32, "BackupRead", Proc<PFN_BackupRead>(&BackupRead), Since::Nt},
    {&gKernel32, "BackupSeek", Proc<PFN_BackupSeek>(&BackupSeek), Since::Nt},
    // Windows XP SP2 brought it; the answer here is always "no" (a 32-bit machine).
    {&gKernel32, "IsWow64Process", Proc<PFN_IsWow64Process>(&IsWow64Process), Since::Xp},
    {&gSfc, "SfcIsFileProtected", Proc<PFN_SfcIsFileProtected>(&SfcIsFileProtected), Since::Nt5},
};

std::mutex gLoadedMutex;
std::unordered_set<HMODULE> gLoaded;

#ifdef HW_TEST_HOOKS
// The program's path as a test fixed it; empty: the process's own.
std::mutex gProgramPathMutex;
std::string gProgramPath;
#endif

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

// The path holds a slash when it reaches dlopen, so nothing is searched for.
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
  // Nobody else may have written what this process runs as its own code.
  if (!RequireTrustedHostFile(host, "load")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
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

bool Present(const MachineProfile& profile, Since since) {
  const bool nt = profile.platformId == VER_PLATFORM_WIN32_NT;
  switch (since) {
    case Since::Always: return true;
    case Since::Nt: return nt;
    case Since::Nt5: return nt && profile.major >= 5;
    case Since::Xp: return nt && (profile.major > 5 || (profile.major == 5 && profile.minor >= 1));
    case Since::Nt6: return nt && profile.major >= 6;
    case Since::Win9xOrNt5: return !nt || profile.major >= 5;
    case Since::Nt5Unicode: return nt && profile.major >= 5;
    // SHGetFolderPathW came with Windows 2000 and ME.
    case Since::Shell2000: return nt ? profile.major >= 5 : (profile.major > 4 || profile.minor >= 90);
  }
  return false;
}

// Which libraries a version has: psapi and ntdll belong to the NT family, sfc to
// Windows 2000 and later.
bool LibraryPresent(const MachineProfile& profile, const HMODULE__& module) {
  if (&module == &gPsapi || &module == &gNtdll) return Present(profile, Since::Nt);
  if (&module == &gSfc) return Present(profile, Since::Nt5);
  return true;
}

bool Missing(const MachineProfile& profile, const HMODULE__& module, std::string_view name) {
  const std::string library = module.fileName;
  return profile.missingExports.count(library) != 0 ||
         (!name.empty() && profile.missingExports.count(library + "!" + ToUpperAscii(name)) != 0);
}

bool IsLibrary(HMODULE module) {
  for (const HMODULE__* library : kLibraries) {
    if (module == library) return true;
  }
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
  std::string name = ToUpperAscii(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  if (name.find('.') == std::string::npos) name += ".DLL";
  const MachineProfile& profile = *CurrentProfile();
  for (HMODULE__* library : kLibraries) {
    if (name == library->fileName && LibraryPresent(profile, *library) && !Missing(profile, *library, {})) {
      return library;
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandle(std::string_view moduleName) { return LoadLibrary(moduleName); }

BOOL FreeLibrary(HMODULE module) {
  if (IsLibrary(module)) return TRUE;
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
  if (!IsLibrary(module)) {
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
  const MachineProfile& profile = *CurrentProfile();
  if (!Missing(profile, *module, name)) {
    for (const EntryPoint& entry : kEntryPoints) {
      if (entry.module == module && entry.name == name && Present(profile, entry.since)) return entry.address;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileName(HMODULE module, std::string& path) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
#ifdef HW_TEST_HOOKS
  {
    std::lock_guard lock(gProgramPathMutex);
    if (!gProgramPath.empty()) {
      path = gProgramPath;
      return static_cast<DWORD>(Utf16Length(path));
    }
  }
#endif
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

#ifdef HW_TEST_HOOKS
void SetModuleFileName(std::string_view path) {
  std::lock_guard lock(gProgramPathMutex);
  gProgramPath.assign(path);
}
#endif

}  // namespace platform
