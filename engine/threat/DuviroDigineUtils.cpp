// The engine service object: its lifecycle and its general services.
#include "engine/threat/DuviroDigineUtils.h"

#include <cstddef>
#include <cstdio>
#include <new>

#include "engine/common/CustomCryptoClass.h"
#include "engine/common/EncDecUtils.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/ShellFiles.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/unique_handle.h"

namespace {

constexpr int kPlatformNt = 2;
constexpr int kPlatformWin9x = 1;

constexpr const char* kCriticalImages[] = {"smss.exe",     "csrss.exe", "wininit.exe", "winlogon.exe",
                                           "services.exe", "lsass.exe", "lsm.exe",     "svchost.exe"};

template <typename F>
F Resolve(HMODULE library, const char* name) {
  return reinterpret_cast<F>(platform::GetProcAddress(library, name));
}

const void* Address(FARPROC function) { return reinterpret_cast<const void*>(function); }

template <typename F>
const void* Address(F function) {
  return reinterpret_cast<const void*>(function);
}

// "X:\..." or "\\server\...".
bool IsAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return true;
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// What both process routes do last: a bare file name that exists becomes its full long
// path, and a path that does not exist is no answer.
void FinishProcessPath(std::string& out) {
  if (out.empty() || !FileUtils::CheckFileExistsStr(out)) {
    out.clear();
    return;
  }
  if (out.find('\\') == std::string::npos) {
    std::string full;
    if (FileUtils::GetFullPath(out.c_str(), full, kNameFormLong) && !full.empty()) out = full;
  }
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DuviroDigineUtils::DuviroDigineUtils() { Init(); }

DuviroDigineUtils::~DuviroDigineUtils() { Dispose(); }

DuviroDigineUtils* DuviroDigineUtils::Init() {
  pSD = nullptr;
  pFileUtils = nullptr;
  pCrypto = nullptr;
  bAllUsers = true;
  pQuarantineCipher = nullptr;
  pRebootCleanerSetup = nullptr;
  hPsapi = nullptr;
  hKernel32 = nullptr;
  pFnEnumProcesses = nullptr;
  pFnEnumProcessModules = nullptr;
  pFnGetModuleFileNameEx = nullptr;
  pFnGetModuleInformation = nullptr;
  pFnCreateToolhelp32Snapshot = nullptr;
  pFnProcess32First = nullptr;
  pFnProcess32Next = nullptr;
  pFnModule32First = nullptr;
  pFnModule32Next = nullptr;
  pFnBackupRead = nullptr;
  pFnBackupSeek = nullptr;
  platformType = -1;
  killableImages_.clear();
  return this;
}

bool DuviroDigineUtils::Create(SystemData* sd) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  try {
    if (sd == nullptr) {
      trace.LogError("%s: pSD=%X is NULL\n", kName, static_cast<const void*>(sd));
      platform::SetLastError(QDFW_ERROR_BAD_INPUT);
      return false;
    }
    // Made again from the start, so nothing of an earlier Create is lost.
    if (pFileUtils != nullptr || pCrypto != nullptr || pRebootCleanerSetup != nullptr) Dispose();
    pSD = sd;
    pFileUtils = new (std::nothrow) FileUtils();
    if (pFileUtils == nullptr) {
      trace.LogError("%s: Unable to allocate memory for file utils\n", kName);
      return false;
    }
    pCrypto = new (std::nothrow) CustomCryptoClass();
    if (pCrypto == nullptr) {
      trace.LogError("%s: Unable to allocate memory for CustomCryptoClass\n", kName);
      Dispose();
      platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    if (!CreateRebootCleanerSetup(sd)) return false;
    if (SysInfoUtils::GetPlatformType(&platformType) != 0) return false;
    // Each user of the snapshot functions loads them again when it needs them, so a
    // machine without them (NT 4) still gets an engine; only those users fail there.
    if (!LoadKernel32Funcs()) {
      trace.LogWarning("%s: the snapshot functions of kernel32 are not available\n", kName);
    }
    return true;
  } catch (...) {
    trace.LogError("%s: Caught exception\n", kName);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool DuviroDigineUtils::Dispose() {
  if (pCrypto != nullptr) {
    pCrypto->Release();
    delete pCrypto;
  }
  delete pFileUtils;
  ReleaseQuarantineCipher();
  ReleaseRebootCleanerSetup();
  UnloadProcessHelperLibs();
  Init();
  return true;
}

bool DuviroDigineUtils::LoadProcessHelperLibs() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  trace.LogMessage("%s: Platform type enum=%d", kName, platformType);
  return platformType == kPlatformNt ? LoadPSAPI() : LoadKernel32Funcs();
}

bool DuviroDigineUtils::UnloadProcessHelperLibs() {
  if (hPsapi != nullptr) {
    platform::FreeLibrary(hPsapi);
    hPsapi = nullptr;
  }
  if (hKernel32 != nullptr) {
    platform::FreeLibrary(hKernel32);
    hKernel32 = nullptr;
  }
  return true;
}

bool DuviroDigineUtils::LoadPSAPI() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (hPsapi == nullptr) {
    hPsapi = platform::LoadLibrary("psapi.dll");
    if (hPsapi == nullptr) {
      trace.LogError("%s: LoadLibrary failed for Psapi.dll, errorCode=%ld", kName, platform::GetLastError());
      return false;
    }
    pFnEnumProcesses = Resolve<PFN_EnumProcesses>(hPsapi, "EnumProcesses");
    pFnEnumProcessModules = Resolve<PFN_EnumProcessModules>(hPsapi, "EnumProcessModules");
    pFnGetModuleFileNameEx = Resolve<PFN_GetModuleFileNameExW>(hPsapi, "GetModuleFileNameExW");
    pFnGetModuleInformation = Resolve<PFN_GetModuleInformation>(hPsapi, "GetModuleInformation");
  }
  if (pFnEnumProcesses == nullptr || pFnEnumProcessModules == nullptr || pFnGetModuleFileNameEx == nullptr) {
    trace.LogError("%s: pFnEnumProcesses=%X pFnEnumProcessModules=%X || pFnGetModuleFileNameEx=%X are NULL", kName,
                   Address(pFnEnumProcesses), Address(pFnEnumProcessModules), Address(pFnGetModuleFileNameEx));
    platform::FreeLibrary(hPsapi);
    hPsapi = nullptr;
    return false;
  }
  return true;
}

bool DuviroDigineUtils::LoadKernel32Funcs() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (hKernel32 != nullptr) return true;
  hKernel32 = platform::LoadLibrary("kernel32.dll");
  if (hKernel32 == nullptr) {
    trace.LogError("%s: GetModuleHandle failed for kernel32.dll, errCd=%d", kName, platform::GetLastError());
    return false;
  }
  pFnCreateToolhelp32Snapshot = Resolve<PFN_CreateToolhelp32Snapshot>(hKernel32, "CreateToolhelp32Snapshot");
  const bool ansi = platformType == kPlatformWin9x;
  pFnProcess32First = platform::GetProcAddress(hKernel32, ansi ? "Process32First" : "Process32FirstW");
  pFnProcess32Next = platform::GetProcAddress(hKernel32, ansi ? "Process32Next" : "Process32NextW");
  pFnModule32First = platform::GetProcAddress(hKernel32, ansi ? "Module32First" : "Module32FirstW");
  pFnModule32Next = platform::GetProcAddress(hKernel32, ansi ? "Module32Next" : "Module32NextW");
  if (!ansi) {
    pFnBackupRead = platform::GetProcAddress(hKernel32, "BackupRead");
    pFnBackupSeek = platform::GetProcAddress(hKernel32, "BackupSeek");
  }
  if (pFnCreateToolhelp32Snapshot == nullptr || pFnProcess32First == nullptr || pFnProcess32Next == nullptr ||
      pFnModule32First == nullptr || pFnModule32Next == nullptr) {
    trace.LogError(
        "%s: pFnCreateToolhelp32Snapshot=%X pFnProcess32First=%X pFnProcess32Next=%X pFnModule32First=%X_Module32Next=%X "
        "are invalid!",
        kName, Address(pFnCreateToolhelp32Snapshot), Address(pFnProcess32First), Address(pFnProcess32Next),
        Address(pFnModule32First), Address(pFnModule32Next));
    platform::FreeLibrary(hKernel32);
    hKernel32 = nullptr;
    return false;
  }
  return true;
}

std::string DuviroDigineUtils::SpecialFolder(std::string_view token) const {
  // The system and Windows folders, as the machine reports them.
  std::string folder;
  const UINT length = token == "%SYSTEM%"    ? platform::GetSystemDirectory(folder)
                      : token == "%WINDOWS%" ? platform::GetWindowsDirectory(folder)
                                             : 0;
  if (length == 0) folder.clear();
  return folder;
}

std::string& DuviroDigineUtils::ResolvePathEx(const char* path, std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string input = path != nullptr ? std::string(path) : std::string();  // out may be path's own text
  out.clear();
  if (path == nullptr) {
    trace.LogError("%s: NULL value of input path\n", kName);
    return out;
  }
  std::string work;
  SysInfoUtils::ResolveAbrevEnvironmentString(input.c_str(), work);
  StringManipUtils::StripQuotes(work);
  std::string replaced;
  StringManipUtils::ReplaceAll(work, "\\??\\", "", replaced);  // lower-cases the text
  StringManipUtils::ReplaceFirst(replaced, "\\systemroot\\", "", work, true);
  if (FileUtils::CheckFileExistsStr(work) || work.find(":\\") == 1) {
    out = work;
    return out;
  }
  if (!work.empty() && work.front() == '\\') work.erase(0, 1);
  if (work.empty()) return out;
  // The folders as the context's special-folder model holds them.
  for (const char* token : {"%SYSTEM%", "%WINDOWS%"}) {
    const std::string folder = pSD != nullptr ? pSD->GetSpecialFolder(token) : "";
    if (folder.empty()) continue;
    const std::string candidate = folder + "\\" + work;
    if (FileUtils::CheckFileExistsStr(candidate)) {
      out = candidate;
      return out;
    }
  }
  return out;
}

HRESULT DuviroDigineUtils::ResolveLink(HWND /*window*/, const char* linkPath, std::string& target, int targetChars) {
  return shellfiles::ResolveLink(linkPath, target, targetChars);
}

bool DuviroDigineUtils::GetProcessFilePath(DWORD processId, const char* exeName, std::string& out) {
  ScopeTrace trace(HW_LOG_NAME);
  return platformType == kPlatformNt ? GetProcessFilePathNT4(processId, exeName, out)
                                     : GetProcessFilePathNonNT4(processId, exeName, out);
}

bool DuviroDigineUtils::GetProcessFilePathNT4(DWORD processId, const char* exeName, std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string name = exeName != nullptr ? std::string(exeName) : std::string();
  out.clear();
  bool processGone = false;
  if (LoadPSAPI()) {
    // The process's first module whose name can be read is its executable.
    std::string module;
    const auto takeFirst = [](DWORD, const void* entry, void* context) -> BOOL {
      *static_cast<std::string*>(context) = static_cast<const ModuleInfoRecord*>(entry)->pathText;
      return FALSE;
    };
    if (!ProcessUtils::EnumProcessesModules_NTApi(processId, takeFirst, pFnEnumProcessModules, pFnGetModuleFileNameEx,
                                                  nullptr, &module)) {
      const DWORD error = platform::GetLastError();
      processGone = error == ERROR_INVALID_PARAMETER;
      trace.LogMessage("%s: Openprocess failed on procid<%ld> procName<%s> path<%s> lastError<%d>", kName, processId,
                       name, out, error);
    }
    if (!module.empty()) ResolvePathEx(module.c_str(), out);
  }
  // Only when the running process could not tell, and only a full path: a bare name
  // resolved against the system folders could name another file of that name.
  if (out.empty() && !processGone && IsAbsolutePath(name)) ResolvePathEx(name.c_str(), out);
  FinishProcessPath(out);
  return !out.empty();
}

bool DuviroDigineUtils::GetProcessFilePathNonNT4(DWORD processId, const char* exeName, std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string name = exeName != nullptr ? std::string(exeName) : std::string();
  out.clear();
  if (LoadKernel32Funcs()) {
    if (platformType == kPlatformWin9x) {
      struct Wanted {
        DWORD processId;
        std::string* path;
      } wanted{processId, &out};
      const auto match = [](DWORD id, const void* entry, void* context) -> BOOL {
        auto* w = static_cast<Wanted*>(context);
        if (id != w->processId) return TRUE;
        *w->path = platform::Utf16ToUtf8(static_cast<const PROCESSENTRY32W*>(entry)->szExeFile);
        return FALSE;
      };
      ProcessUtils::EnumProcesses_ToolHelp(match, pFnCreateToolhelp32Snapshot, pFnProcess32First, pFnProcess32Next,
                                           &wanted);
    } else {
      platform::UniqueHandle snapshot(pFnCreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
      if (snapshot.get() == INVALID_HANDLE_VALUE) {
        trace.LogError("%s: CreateToolhelp32Snapshot (of modules) failed pid<%ld> procName<%s>, path<%s> "
                       "errorCode<%d>\n",
                       kName, processId, name, out, platform::GetLastError());
      } else {
        const auto first = reinterpret_cast<PFN_Module32FirstW>(pFnModule32First);
        const auto next = reinterpret_cast<PFN_Module32NextW>(pFnModule32Next);
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        if (!first(snapshot.get(), &module)) {
          trace.LogDebug("Module32First failed, errorCode<%d>", platform::GetLastError());
        } else {
          do {
            ResolvePathEx(platform::Utf16ToUtf8(module.szExePath).c_str(), out);
            // The resolved path is lower case: names compare without regard to case.
            if (name.empty() || platform::EqualsNoCase(FileName(out), name)) break;
            out.clear();
            module.dwSize = sizeof module;
          } while (next(snapshot.get(), &module));
        }
        snapshot.reset();
      }
    }
  }
  FinishProcessPath(out);
  return !out.empty();
}

std::string DuviroDigineUtils::ImageKey(const std::string& path) {
  std::string full;
  if (!FileUtils::GetFullPath(path.c_str(), full, kNameFormLong) || full.empty()) {
    if (!FileUtils::GetFullPath(path.c_str(), full, kNameFormFull) || full.empty()) full = path;
  }
  return platform::ToUpperAscii(full);
}

void DuviroDigineUtils::AddKillableImage(const char* path) {
  if (path != nullptr && *path != '\0') killableImages_.insert(ImageKey(path));
}

void DuviroDigineUtils::ClearKillableImages() { killableImages_.clear(); }

bool DuviroDigineUtils::IsKillableImage(const std::string& path) const {
  return !path.empty() && killableImages_.count(ImageKey(path)) != 0;
}

bool DuviroDigineUtils::IsCriticalSystemImage(const std::string& path) const {
  const std::string key = ImageKey(path);
  const std::size_t slash = key.rfind('\\');
  if (slash == std::string::npos) return false;
  const std::string system = SpecialFolder("%SYSTEM%");
  if (system.empty() || !platform::EqualsNoCase(key.substr(0, slash), ImageKey(system))) return false;
  const std::string file = key.substr(slash + 1);
  for (const char* critical : kCriticalImages) {
    if (platform::EqualsNoCase(file, critical)) return true;
  }
  return false;
}

BOOL KillProcessCallback(DWORD processId, const char* exeName, void* context) {
  static constexpr const char* kName = "KillProcessCallback";
  ScopeTrace trace(kName);
  auto* utils = static_cast<DuviroDigineUtils*>(context);
  if (utils == nullptr) {
    trace.LogError("%s: lParam is NULL", kName);
    return FALSE;
  }
  if (processId == 0 || processId == platform::GetCurrentProcessId() || ProcessUtils::IsSystemProcessId(processId)) {
    return FALSE;
  }
  std::string path;
  if (!utils->GetProcessFilePath(processId, exeName, path)) return FALSE;
  if (utils->IsCriticalSystemImage(path)) {
    trace.LogWarning("%s: processId<%d> runs the system's own <%s>; not killed", kName, processId, path);
    return FALSE;
  }
  if (!utils->IsKillableImage(path)) {
    trace.LogDebug("%s: processId<%d> runs <%s>, no detected file; not killed", kName, processId, path);
    return FALSE;
  }
  trace.LogMessage("%s: Killing processId<%d>, procPath<%s>", kName, processId, path);
  return TRUE;
}

EncDecUtils* DuviroDigineUtils::CreateQuarantineCipher() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (pQuarantineCipher != nullptr) return pQuarantineCipher;
  try {
    pQuarantineCipher = NewQuarantineCipher(kQuarantinePassPhrase);
  } catch (...) {
    trace.LogError("%s: Caught exception\n", kName);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return pQuarantineCipher;
}

DWORD DuviroDigineUtils::GetREHandle() {
  const char* const kName = HW_LOG_NAME;
  // Without a bound rootkit engine there is no handle, and nothing to say about it.
  const QDREInterface* engine = GetQDREInterface();
  if (engine == nullptr || engine->Entry() == nullptr) return 0;
  DWORD handle = 0;
  if (engine->Entry()(0, QDRE_CMD_OPEN_HANDLE, nullptr, &handle) != QDRE_STATUS_SUCCESS) {
    ScopeTrace trace(kName);
    trace.LogError("%s: unable to get handle", kName);
    return 0;
  }
  return handle;
}

const std::string& DuviroDigineUtils::GetCurrentDateTimeStampUTC(std::string& out) {
  out.clear();
  SYSTEMTIME utc{};
  platform::GetSystemTime(&utc);
  char buffer[32];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{utc.wYear}, unsigned{utc.wMonth},
                    unsigned{utc.wDay}, unsigned{utc.wHour}, unsigned{utc.wMinute}, unsigned{utc.wSecond});
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
    out.assign(buffer, static_cast<std::size_t>(length));
  return out;
}

std::string& DuviroDigineUtils::GetFileNameFromPath(const char* path, std::string& out) {
  const std::string input = path != nullptr ? std::string(path) : std::string();
  out = FileName(input);
  return out;
}

BOOL DuviroDigineUtils::IsSfcProtectedFile(const char* path) { return shellfiles::IsSfcProtectedFile(path); }

DWORD DuviroDigineUtils::AlignDown(DWORD value, DWORD alignment) {
  return alignment == 0 ? value : value & ~(alignment - 1);
}

// -------------------------------------------------------------------------------------
// Objects of the cleaning subsystem. The next-boot cleaner set-up and the quarantine
// cipher are that subsystem's classes; their making and releasing happen here and only
// here.

// Makes the next-boot cleaner set-up and binds it with RebootCleanerSetup::Create(sd);
// false ends Create (after "%s: Unable to allocate memory for RebootCleanerSetup\n",
// Dispose and ERROR_NOT_ENOUGH_MEMORY when memory runs out).
bool DuviroDigineUtils::CreateRebootCleanerSetup(SystemData* sd) {
  static constexpr const char* kName = "DuviroDigineUtils::Create";
  auto* setup = new (std::nothrow) RebootCleanerSetup();
  if (setup == nullptr) {
    ScopeTrace trace(kName);
    trace.LogError("%s: Unable to allocate memory for RebootCleanerSetup\n", kName);
    Dispose();
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  pRebootCleanerSetup = setup;
  return setup->Create(sd) != FALSE;
}

// RebootCleanerSetup::Reset, then its destructor.
void DuviroDigineUtils::ReleaseRebootCleanerSetup() {
  if (pRebootCleanerSetup != nullptr) pRebootCleanerSetup->Reset();
  delete pRebootCleanerSetup;
  pRebootCleanerSetup = nullptr;
}

// Allocates the cipher and initialises it with the pass phrase: a failed initialisation
// logs "%s: Failed to initialize EncDecUtils" and keeps the object; a failed allocation
// logs "%s: Unable to allocate memory for EncDecUtils\n" and sets
// ERROR_NOT_ENOUGH_MEMORY.
EncDecUtils* DuviroDigineUtils::NewQuarantineCipher(const char* passPhrase) {
  static constexpr const char* kName = "DuviroDigineUtils::CreateQuarantineCipher";
  ScopeTrace trace(kName);
  auto* cipher = new (std::nothrow) EncDecUtils();
  if (cipher == nullptr) {
    trace.LogError("%s: Unable to allocate memory for EncDecUtils\n", kName);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Kept without a key: every later encryption fails and backups fall back to plain copies.
  if (!cipher->Initialize(passPhrase)) trace.LogError("%s: Failed to initialize EncDecUtils", kName);
  return cipher;
}

// Releases the cipher (buffer, key, hash and provider) and destroys it.
void DuviroDigineUtils::ReleaseQuarantineCipher() {
  if (pQuarantineCipher != nullptr) pQuarantineCipher->Release();
  delete pQuarantineCipher;
  pQuarantineCipher = nullptr;
}
