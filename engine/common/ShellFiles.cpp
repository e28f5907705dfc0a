#include "engine/common/ShellFiles.h"

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/sfc.h"
#include "platform/shortcuts.h"
#include "platform/text.h"

namespace shellfiles {

HRESULT ResolveLink(const char* linkPath, std::string& target, int targetChars) {
  static constexpr const char* kName = "DuviroDigineUtils::ResolveLink";
  ScopeTrace trace(kName);
  target.clear();
  if (linkPath == nullptr || targetChars <= 0) return E_INVALIDARG;
  // The whole link path is loaded: a path cut to fit a buffer could name another file.
  platform::ShellLink link;
  if (!platform::LoadShellLink(linkPath, link)) {
    const HRESULT hr = HRESULT_FROM_WIN32(platform::GetLastError());
    trace.LogWarning("%s: Load failed for <%s>. hResult<%0X>\n", kName, linkPath, static_cast<DWORD>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  std::string path = link.TargetPath();
  if (platform::PathIsNetworkPath(path)) return E_FAIL;
  // Resolving without a user interface, an update or link tracking only confirms the
  // target is still there; a missing one keeps the path as stored.
  if (!path.empty() && !FileUtils::CheckFileExistsStr(path)) {
    trace.LogWarning("%s:Resolve failed. hResult<%0X>\n", kName,
                     static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  }
  if (path.empty()) return E_FAIL;
  // A drive root counts only on a fixed or removable drive.
  if (platform::Utf16Length(path) <= 3 && !FileUtils::IsFixedOrRemovableDrive(path.c_str())) return E_FAIL;
  std::string longPath;
  if (FileUtils::GetFileLongPath(path.c_str(), longPath) && !longPath.empty()) path = longPath;
  platform::TruncateToUtf16Units(path, static_cast<std::size_t>(targetChars) - 1);
  target = path;
  return S_OK;
}

BOOL IsSfcProtectedFile(const char* path) {
  if (path == nullptr) return FALSE;
  HMODULE sfc = platform::LoadLibrary("sfc.dll");
  if (sfc == nullptr) return FALSE;
  const auto isProtected =
      reinterpret_cast<PFN_SfcIsFileProtected>(platform::GetProcAddress(sfc, "SfcIsFileProtected"));
  const BOOL result = isProtected != nullptr ? isProtected(nullptr, path) : FALSE;
  platform::FreeLibrary(sfc);
  return result;
}

}  // namespace shellfiles
