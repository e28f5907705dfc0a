/*
 * Answers whether Windows File Protection covers a path. The list comes from a "protected_files"
 * file under the machine root or, without one, from the built-in names joined to the profile's
 * folders. Listed entries and the path asked about go through Normalized, so a short and a long
 * name for one existing file compare equal.
 */
#include "platform/sfc.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/posix/profile.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kWindowsFiles[] = {"explorer.exe", "regedit.exe", "notepad.exe"};
constexpr const char* kSystemFiles[] = {
    "advapi32.dll", "cmd.exe",     "csrss.exe",    "gdi32.dll",    "kernel32.dll", "lsass.exe",
    "notepad.exe",  "ntdll.dll",   "ntoskrnl.exe", "ole32.dll",    "services.exe", "shell32.dll",
    "smss.exe",     "svchost.exe", "user32.dll",   "userinit.exe", "winlogon.exe", "drivers\\tcpip.sys",
};

// The path's full form, with short names replaced where the path exists.
std::string Normalized(std::string_view path) {
  std::string full;
  if (GetFullPathName(path, full) == 0) return std::string(path);
  std::string longPath;
  if (GetLongPathName(full, longPath) != 0) return longPath;
  return full;
}

std::vector<std::string> ReadList(const std::string& root) {
  // A file that opens replaces the built-in names altogether, so an empty one means that nothing
  // is protected.
  std::vector<std::string> list;
  std::ifstream in(root + "/protected_files");
  if (in) {
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      std::string expanded;
      const std::string entry = line.substr(start);
      // An entry that can't be expanded is used as it was written instead of being dropped.
      if (ExpandEnvironmentStrings(entry, expanded, 32768) == 0 || expanded.empty()) expanded = entry;
      list.push_back(Normalized(expanded));
    }
    return list;
  }
  const auto profile = CurrentProfile();
  if (profile->platformId != VER_PLATFORM_WIN32_NT) return list;
  for (const char* name : kWindowsFiles) list.push_back(profile->windows + "\\" + name);
  for (const char* name : kSystemFiles) list.push_back(profile->system + "\\" + name);
  return list;
}

struct ListCache {
  std::mutex mutex;
  unsigned generation = 0;
  std::vector<std::string> list;
};

std::vector<std::string> ProtectedList() {
  static ListCache cache;
  std::lock_guard lock(cache.mutex);
  // The list is read once for each machine root; an edit to the file shows only after the
  // generation changes.
  if (cache.generation != MachineGeneration()) {
    cache.list = ReadList(MachineRoot());
    cache.generation = MachineGeneration();
  }
  // Returns a copy, so the caller can go through it after the lock is released.
  return cache.list;
}

}  // namespace

BOOL SfcIsFileProtected(HANDLE /*rpcHandle*/, std::string_view path) {
  if (!path.empty()) {
    const std::string wanted = Normalized(path);
    for (const std::string& entry : ProtectedList()) {
      if (EqualsNoCase(entry, wanted)) return TRUE;
    }
  }
  // This is also the ordinary answer for a file that is not protected.
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

}  // namespace platform
