/*
 * Answers version, folder, environment and language queries from the machine profile that
 * CurrentProfile() returns, not from the host. Where a function asks Faulted and gets true, it
 * returns its failure value before reading the profile. The shell folder functions look a folder
 * up in the profile and then share Answer, which checks or creates it. GetTempPath is the
 * exception in its sources, as it also reads the host's environment and may create a folder.
 * Strings are UTF-8, but the lengths returned count UTF-16 units, as Windows callers expect.
 */
#include "platform/sysinfo.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/posix/faults.h"
#include "platform/posix/paths.h"
#include "platform/posix/profile.h"
#include "platform/text.h"

namespace platform {

namespace {

UINT Give(const std::string& folder, std::string& path) {
  path = folder;
  return static_cast<UINT>(Utf16Length(path));
}

// Replaces %NAME% references in a single pass, so a "%" inside a substituted value is not expanded
// again. With NOPE unset and TEMP set to C:\T, "%NOPE%TEMP%" becomes "%NOPEC:\T": the second "%"
// closes the failed reference and then opens the next one.
std::string Expand(const MachineProfile& profile, std::string_view source) {
  std::string out;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source[i] != '%') {
      const std::size_t next = std::min(source.find('%', i), source.size());
      out.append(source.substr(i, next - i));
      i = next;
      continue;
    }
    const std::size_t close = source.find('%', i + 1);
    // A "%" with no partner is literal, and so is everything after it.
    if (close == std::string_view::npos) {
      out.append(source.substr(i));
      break;
    }
    const std::string_view name = source.substr(i + 1, close - i - 1);
    std::string value;
    if (!name.empty() && FindEnvironment(profile, name, value)) {
      out += value;
      i = close + 1;
    } else {
      // Not set: "%NAME" stays, and the closing "%" is looked at again.
      out.append(source.substr(i, close - i));
      i = close;
    }
  }
  return out;
}

// What the shell does with a folder before it answers it.
enum class FolderCheck {
  kNone,    // answered as it is
  kVerify,  // answered only when it is there
  kCreate,  // created with its missing levels when it is not there
};

// The check a call's flags ask for, given the bits that mean "create" and "don't verify".
FolderCheck CheckOf(DWORD flags, DWORD createBit, DWORD dontVerifyBit) {
  // The create bit is tested first, so it wins when both bits are set.
  if ((flags & createBit) != 0) return FolderCheck::kCreate;
  return (flags & dontVerifyBit) != 0 ? FolderCheck::kNone : FolderCheck::kVerify;
}

// A shell folder as the shell answers it.
HRESULT Answer(const std::string& folder, FolderCheck check, std::string& path) {
  if (folder.empty()) return E_INVALIDARG;
  // MAX_PATH includes the terminator, so the longest folder accepted has 259 UTF-16 units.
  if (Utf16Length(folder) >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  if (check != FolderCheck::kNone) {
    const DWORD attributes = GetFileAttributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if (check != FolderCheck::kCreate) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      if (!CreateDirectoryTree(folder)) return HRESULT_FROM_WIN32(GetLastError());
    }
  }
  path = folder;
  return S_OK;
}

}  // namespace

DWORD GetVersion() {
  if (Faulted("GetVersion")) return 0;
  const std::shared_ptr<const MachineProfile> p = CurrentProfile();
  // The major version goes in the low byte and the minor in the next. On NT the build fills the
  // high word, masked to 15 bits because the top bit marks the other platforms: 6.1 build 7601
  // gives 0x1DB10106.
  const DWORD low = (p->major & 0xFF) | ((p->minor & 0xFF) << 8);
  switch (p->platformId) {
    case VER_PLATFORM_WIN32_NT: return low | ((p->build & 0x7FFF) << 16);
    case VER_PLATFORM_WIN32_WINDOWS: return low | 0xC0000000u;
    default: return low | 0x80000000u;
  }
}

BOOL GetVersionEx(OSVERSIONINFOW* info) {
  // Only the exact size of this structure is accepted, and the caller must set it before the call.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (Faulted("GetVersionEx")) return FALSE;
  const std::shared_ptr<const MachineProfile> p = CurrentProfile();
  info->dwMajorVersion = p->major;
  info->dwMinorVersion = p->minor;
  // Windows 95, 98 and ME put the version in the high word of the build number.
  info->dwBuildNumber = p->platformId == VER_PLATFORM_WIN32_WINDOWS
                            ? ((p->major & 0xFF) << 24) | ((p->minor & 0xFF) << 16) | (p->build & 0xFFFF)
                            : p->build;
  info->dwPlatformId = p->platformId;
  std::u16string text = Utf8ToUtf16(p->servicePack);
  // The array holds 128 units. Cutting the text at 127 keeps the last zero of the fill below as
  // terminator.
  if (text.size() > 127) text.resize(127);
  std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
  std::copy(text.begin(), text.end(), info->szCSDVersion);
  return TRUE;
}

UINT GetWindowsDirectory(std::string& path) {
  if (Faulted("GetWindowsDirectory")) return 0;
  return Give(CurrentProfile()->windows, path);
}

UINT GetSystemDirectory(std::string& path) {
  if (Faulted("GetSystemDirectory")) return 0;
  return Give(CurrentProfile()->system, path);
}

DWORD GetEnvironmentVariable(std::string_view name, std::string& value) {
  std::string found;
  // On failure value keeps what the caller had in it. The count returned leaves out the
  // terminator, unlike that of ExpandEnvironmentStrings.
  if (name.empty() || !FindEnvironment(*CurrentProfile(), name, found)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  value = std::move(found);
  return static_cast<DWORD>(Utf16Length(value));
}

DWORD ExpandEnvironmentStrings(std::string_view source, std::string& expanded, DWORD size) {
  if (Faulted("ExpandEnvironmentStrings")) return 0;
  std::string out = Expand(*CurrentProfile(), source);
  // Both needed and size count UTF-16 units with the terminator. When size is too small the call
  // still returns the count needed and only clears expanded, so a nonzero result alone does not
  // mean that the text was delivered.
  const std::size_t needed = Utf16Length(out) + 1;
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (needed <= size) {
    expanded = std::move(out);
  } else {
    expanded.clear();
  }
  return static_cast<DWORD>(needed);
}

namespace {

// A host folder's path on this machine's drives; empty for one on none.
std::string OnDrives(const char* hostPath) {
  std::string windows;
  if (hostPath == nullptr || hostPath[0] != '/' || !FromHostPath(hostPath, windows)) return {};
  return windows;
}

std::string HostEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// Works in two rounds. Existing folders are tried first, in the order TMP, TEMP, TMPDIR, and the
// first that passes OnlyThisUserWrites is taken. Only when none does are the fallback folders
// tried, where the first that MakePrivateFolder accepts is used.
DWORD GetTempPath(std::string& path) {
  if (Faulted("GetTempPath")) return 0;
  // Only a folder nobody else can write: a shared one would let another user plant or
  // swap what a member is spilled to.
  std::vector<std::string> existing;
  for (const char* name : {"TMP", "TEMP"}) {
    std::string value;
    if (FindEnvironment(*CurrentProfile(), name, value) && !value.empty()) {
      // A profile value may itself refer to other variables, so it is expanded before it is
      // checked as a folder.
      existing.push_back(Expand(*CurrentProfile(), value));
    }
  }
  existing.push_back(OnDrives(std::getenv("TMPDIR")));
  std::string found;
  for (const std::string& folder : existing) {
    if (!folder.empty() && OnlyThisUserWrites(folder)) {
      found = folder;
      break;
    }
  }
  if (found.empty()) {
    // Folders of this user's own, made private where missing.
    std::vector<std::string> made;
    made.push_back(OnDrives((MachineRoot() + "/temp").c_str()));
    if (const std::string runtime = OnDrives(std::getenv("XDG_RUNTIME_DIR"));
        !runtime.empty() && OnlyThisUserWrites(runtime)) {
      made.push_back(runtime + "\\harrowind");
    }
    const std::string cache = HostEnv("XDG_CACHE_HOME");
    const std::string home = HostEnv("HOME");
    // HOME is consulted only when XDG_CACHE_HOME is not an absolute path.
    if (!cache.empty() && cache[0] == '/') {
      made.push_back(OnDrives((cache + "/harrowind/temp").c_str()));
    } else if (!home.empty() && home[0] == '/') {
      made.push_back(OnDrives((home + "/.cache/harrowind/temp").c_str()));
    }
    for (const std::string& folder : made) {
      if (!folder.empty() && MakePrivateFolder(folder)) {
        found = folder;
        break;
      }
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (GetFullPathName(found, path) == 0) return 0;
  // Callers append file names directly, so the path must end in a backslash, which the returned
  // length includes.
  if (path.back() != '\\') path += '\\';
  return static_cast<DWORD>(Utf16Length(path));
}

LANGID GetUserDefaultLangID() { return CurrentProfile()->language; }

HRESULT SHGetFolderPath(HWND /*window*/, int csidl, HANDLE token, DWORD /*flags*/, std::string& path) {
  path.clear();
  if (token != nullptr) return E_INVALIDARG;
  if (Faulted("SHGetFolderPath")) return HRESULT_FROM_WIN32(GetLastError());
  // The flag bits travel in the same integer as the folder number. They are masked off for the
  // lookup, while CheckOf gets the unmasked value.
  const std::string folder = CsidlFolder(*CurrentProfile(), csidl & ~CSIDL_FLAG_MASK);
  return Answer(folder,
                CheckOf(static_cast<DWORD>(csidl), static_cast<DWORD>(CSIDL_FLAG_CREATE),
                        static_cast<DWORD>(CSIDL_FLAG_DONT_VERIFY)),
                path);
}

BOOL SHGetSpecialFolderPath(HWND window, std::string& path, int csidl, BOOL create) {
  // Flags passed inside csidl are dropped, so create alone decides: the folder is either created
  // or must already exist.
  const HRESULT hr = SHGetFolderPath(window, (csidl & ~CSIDL_FLAG_MASK) | (create ? CSIDL_FLAG_CREATE : 0), nullptr,
                                     SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? TRUE : FALSE;
}

HRESULT SHGetKnownFolderPath(const GUID& folderId, DWORD flags, HANDLE token, std::string& path) {
  path.clear();
  if (token != nullptr) return E_INVALIDARG;
  if (Faulted("SHGetKnownFolderPath")) return HRESULT_FROM_WIN32(GetLastError());
  bool known = false;
  const std::string folder = KnownFolder(*CurrentProfile(), folderId, known);
  // An empty folder is answered here and not in Answer, so that an identifier reported as known
  // gives E_FAIL and any other E_INVALIDARG.
  if (folder.empty()) return known ? E_FAIL : E_INVALIDARG;
  return Answer(folder, CheckOf(flags, KF_FLAG_CREATE, KF_FLAG_DONT_VERIFY), path);
}

}  // namespace platform
