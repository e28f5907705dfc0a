// Path resolution: environment strings, system-relative and device paths, command lines,
// long, short and full names.
#include <cstring>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/LogName.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace {

constexpr DWORD kFullPathChars = 1024;
constexpr DWORD kLongPathChars = 1025;
constexpr UINT kFolderChars = MAX_PATH;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

void RemoveAll(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

void RemoveChar(std::string& text, char c) {
  std::string kept;
  kept.reserve(text.size());
  for (char ch : text) {
    if (ch != c) kept += ch;
  }
  text.swap(kept);
}

// The Windows or system folder when it is known and fits its buffer.
bool ReadFolder(UINT (*read)(std::string&), std::string& folder) {
  const UINT length = read(folder);
  if (length == 0 || length >= kFolderChars) {
    folder.clear();
    return false;
  }
  return true;
}

UINT ReadWindowsFolder(std::string& folder) { return platform::GetWindowsDirectory(folder); }
UINT ReadSystemFolder(std::string& folder) { return platform::GetSystemDirectory(folder); }

bool Exists(const std::string& path) { return !path.empty() && FileUtils::CheckFileExistsStr(path); }

}  // namespace

std::string& FileUtils::ResolvePathEx(const char* path, std::string& out, bool keepUnresolved) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  // The input may be the output's own text.
  const std::string input = path != nullptr ? std::string(path) : std::string();
  if (path != nullptr) path = input.c_str();
  out.clear();
  const auto finish = [&]() -> std::string& {
    if (!keepUnresolved && !Exists(out)) out.clear();
    return out;
  };
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL value of input path\n", kName);
    return finish();
  }
  if (std::strchr(path, '%') != nullptr) {
    SysInfoUtils::ResolveAbrevEnvironmentString(path, out);
  } else {
    out = path;
  }
  StringManipUtils::ToLower(out);
  if (!out.empty() && out.front() == '"') {
    out.erase(0, 1);
    if (!out.empty() && out.back() == '"') out.pop_back();
  }
  if (StartsWithNoCase(out, "\\??\\")) RemoveAll(out, "\\??\\");

  std::string windows;
  bool windowsRead = false;
  for (const char* prefix : {"\\systemroot\\", "\\windows\\", "\\winnt\\"}) {
    if (!StartsWithNoCase(out, prefix)) continue;
    const UINT length = platform::GetWindowsDirectory(windows);
    windowsRead = true;
    if (length == 0 || length >= kFolderChars - 1) {
      trace.LogError("%s: bad len<%d>, path<%s>", kName, length, path);
      out.clear();
      return out;
    }
    if (windows.back() != '\\') windows += '\\';
    std::string replaced;
    StringManipUtils::ReplaceFirst(out, prefix, windows, replaced, true);
    out = replaced;
    windows.pop_back();
    break;
  }

  if (Exists(out)) {
    if (!keepUnresolved) {
      std::string full;
      if (GetFullPath(out.c_str(), full, kNameFormLong) && !full.empty()) out = full;
    }
    return out;
  }
  if (out.find(":\\") == 1) return finish();

  // Relative, or rooted without a drive, and not there as written: the system, drivers
  // and Windows folders are tried.
  std::size_t slashes = 0;
  while (slashes < out.size() && out[slashes] == '\\') ++slashes;
  out.erase(0, slashes);
  if (out.empty()) return finish();  // the folders themselves are no answer
  std::string system;
  if (ReadFolder(ReadSystemFolder, system)) {
    for (const char* middle : {"\\", "\\drivers\\"}) {
      std::string candidate = system + middle + out;
      if (Exists(candidate)) {
        out = candidate;
        return out;
      }
    }
  }
  if (!windowsRead) ReadFolder(ReadWindowsFolder, windows);
  if (!windows.empty()) {
    std::string candidate = windows + (windows.back() == '\\' ? "" : "\\") + out;
    if (Exists(candidate)) {
      out = candidate;
      return out;
    }
  }
  return finish();
}

char* FileUtils::ResolvePathExToBuffer(const char* path, char* buffer, DWORD chars, bool keepUnresolved) {
  if (buffer == nullptr || chars == 0) return buffer;
  buffer[0] = '\0';
  std::string out;
  ResolvePathEx(path, out, keepUnresolved);
  if (!out.empty() && out.size() < chars) std::memcpy(buffer, out.c_str(), out.size() + 1);
  return buffer;
}

void FileUtils::ResolveToDevicePath(const char* path, std::string& out, int nameForm) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string input = path != nullptr ? std::string(path) : std::string();
  if (path != nullptr) path = input.c_str();
  out.clear();
  if (path == nullptr || *path == '\0') return;
  std::string copy(path);
  StringManipUtils::StripQuotes(copy);
  if (!GetFullPath(copy.c_str(), out, nameForm) || out.size() <= 2 || out[1] != ':') return;
  const std::string drive = out.substr(0, 2);
  const std::string work = out;
  std::string device;
  const DWORD rc = platform::QueryDosDevice(drive, device);
  if (rc == 0) {
    trace.LogError("%s: QueryDosDevice failed, errno=%d, dwRc=%lu", kName, platform::GetLastError(), rc);
    return;
  }
  StringManipUtils::ReplaceFirst(work, drive, device, out, true);
}

std::string& FileUtils::GetFilePathFromPathWithCommand(const char* commandLine, std::string& out) {
  ScopeTrace trace(HW_LOG_NAME);
  std::string work(commandLine != nullptr ? commandLine : "");  // the input may be the output's own text
  out.clear();
  if (work.empty()) return out;

  // A first token naming rundll32 (with or without .exe, any case, any folder) starts
  // the library that follows it, up to the comma before the entry point.
  std::string text(work);
  StringManipUtils::TrimStr(text);
  std::string token;
  std::string rest;
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    token = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    rest = close == std::string::npos ? std::string() : text.substr(close + 1);
  } else {
    const std::size_t blank = text.find_first_of(" \t");
    token = text.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : text.substr(blank);
  }
  const std::size_t slash = token.find_last_of("\\/");
  const std::string_view program =
      slash == std::string::npos ? std::string_view(token) : std::string_view(token).substr(slash + 1);
  const bool rundll = platform::EqualsNoCase(program, "rundll32") || platform::EqualsNoCase(program, "rundll32.exe");
  if (rundll) work = rest;
  RemoveChar(work, '"');
  RemoveChar(work, '\'');
  if (rundll) {
    if (const std::size_t comma = work.rfind(','); comma != std::string::npos) work.erase(comma);
    StringManipUtils::TrimStr(work);
  }

  // The longest prefix that ends before a blank and names an existing file.
  bool found = false;
  while (!work.empty()) {
    if (CheckFileExistsStr(work)) {
      found = true;
      break;
    }
    const std::size_t blank = work.rfind(' ');
    if (blank == std::string::npos) break;
    work.erase(blank);
    StringManipUtils::TrimStr(work);
  }
  if (found && !GetFileLongPath(work.c_str(), out)) out.clear();
  return out;
}

bool FileUtils::GetFullPath(const char* path, std::string& out, int nameForm) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string input = path != nullptr ? std::string(path) : std::string();
  if (path != nullptr) path = input.c_str();
  out.clear();
  if (path == nullptr) return false;
  std::string full;
  const DWORD length = platform::GetFullPathName(path, full);
  if (length == 0) {
    trace.LogErrorCode(platform::GetLastError(), "%s: GetFullPathName failed for <%s>\n", kName, path);
    return false;
  }
  if (length >= kFullPathChars) {
    trace.LogError("%s: Full file path too long with size<%ld>!", kName, length + 1);
    return false;
  }
  switch (nameForm) {
    case kNameFormShort: return GetFileShortPath(full.c_str(), out);
    case kNameFormLong: return GetFileLongPath(full.c_str(), out);
    default: out = full; return true;
  }
}

bool FileUtils::GetFileLongPath(const char* path, std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string input = path != nullptr ? std::string(path) : std::string();
  if (path != nullptr) path = input.c_str();
  out.clear();
  if (path == nullptr) return false;
  std::string longPath;
  const DWORD length = platform::GetLongPathName(path, longPath);
  if (length == 0) {
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      trace.LogErrorCode(error, "%s: GetLongPathName failed for <%s>\n", kName, path);
    }
    return false;
  }
  if (length >= kLongPathChars) {
    trace.LogError("%s: Long file path too long with size<%ld>!", kName, length + 1);
    return false;
  }
  out = longPath;
  return true;
}

bool FileUtils::GetFileShortPath(const char* path, std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string input = path != nullptr ? std::string(path) : std::string();
  if (path != nullptr) path = input.c_str();
  out.clear();
  if (path == nullptr) return false;
  std::string shortPath;
  const DWORD length = platform::GetShortPathName(path, shortPath);
  if (length == 0) {
    trace.LogErrorCode(platform::GetLastError(), "%s: GetShortPathName failed for <%s>\n", kName, path);
    return false;
  }
  if (length >= kLongPathChars) {
    trace.LogError("%s: Short file path too long with size<%ld>!", kName, length + 1);
    return false;
  }
  out = shortPath;
  return true;
}
