// Registration of the library as an in-process server: its application id, with the
// "ConflictScan.DLL" entry pointing back to it, and its type library; no class.
#include <dlfcn.h>

#include <string>

#include "lookup/ConflictScan/ConflictScan.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

constexpr const char* kAppId = "{6C0A6E39-4F5B-4B7B-9B52-2F1D0C3A9E41}";
constexpr const char* kLibId = "{0E7B0C52-8C1D-4A3E-A6F4-5D2B9C7E1F30}";
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

LONG SetText(std::string_view keyPath, std::string_view name, std::string_view value) {
  platform::UniqueKey key;
  LONG rc = platform::RegCreateKeyEx(HKEY_CLASSES_ROOT, keyPath, KEY_WRITE, key.put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  const auto bytes = platform::Utf8ToUtf16Le(value, true);
  rc = platform::RegSetValueEx(key.get(), name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  return rc;
}

// The Windows path of this library, from the host file the loader mapped it from.
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&DllRegisterServer), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path;
  if (!platform::FromHostPath(info.dli_fname, path)) return {};
  return path;
}

}  // namespace

extern "C" {

HRESULT DllCanUnloadNow() { return S_OK; }

HRESULT DllGetClassObject(const void*, const void*, void** object) {
  if (object) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllRegisterServer() {
  const std::string appIdKey = std::string("AppID\\") + kAppId;
  if (SetText(appIdKey, "", "ConflictScan") != ERROR_SUCCESS) return SELFREG_E_CLASS;
  if (SetText("AppID\\ConflictScan.DLL", "AppID", kAppId) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  const std::string libKey = std::string("TypeLib\\") + kLibId + "\\1.0";
  const std::string path = ModulePath();
  if (SetText(libKey, "", "ConflictScan 1.0 Type Library") != ERROR_SUCCESS ||
      SetText(libKey + "\\FLAGS", "", "0") != ERROR_SUCCESS ||
      SetText(libKey + "\\0\\win32", "", path) != ERROR_SUCCESS)
    return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT DllUnregisterServer() {
  HRESULT result = S_OK;
  for (std::string key :
       {std::string("AppID\\") + kAppId, std::string("AppID\\ConflictScan.DLL"), std::string("TypeLib\\") + kLibId}) {
    const LONG rc = platform::RegDeleteTree(HKEY_CLASSES_ROOT, key);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) result = HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
  return result;
}
}
