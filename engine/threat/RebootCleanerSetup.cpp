#include "engine/threat/RebootCleanerSetup.h"

#include <list>

#include "engine/common/CommonTrace.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

constexpr const char* kEngineEntryPrefix = "QDBD";
// Lines of QDTS.dat are read in pieces of at most this many characters.
constexpr std::size_t kSpecLineChars = 1040;
// QDTS.dat comes with the definitions; anything larger is not one.
constexpr std::size_t kMaxSpecFileBytes = 16u << 20;

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// The next-boot files are 8-bit text written in text mode: every line ends CR LF.
std::string TextLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return line;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (file.get() == INVALID_HANDLE_VALUE) return platform::GetLastError() == ERROR_FILE_NOT_FOUND;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!platform::ReadFile(file.get(), buffer, sizeof buffer, &read)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    out.append(buffer, read);
  }
  return ok;
}

// The path in NT device form; empty when its drive has no device (the helper then hands
// back the drive path itself, which the boot-time program could not use).
std::string DevicePath(const char* path, int nameForm) {
  std::string device;
  FileUtils::ResolveToDevicePath(path, device, nameForm);
  if (device.empty() || device[0] != '\\') device.clear();
  return device;
}

std::string_view TrimSpecLine(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

bool IsEngineEntry(const std::string& entry) {
  return entry.size() >= 4 && platform::EqualsNoCase(std::string_view(entry).substr(0, 4), kEngineEntryPrefix);
}

}  // namespace

BOOL RebootCleanerSetup::Create(SystemData* sd) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (sd == nullptr) {
    trace.LogError("%s: pSD=%X is NULL\n", kName, static_cast<const void*>(sd));
    platform::SetLastError(16007);
    return FALSE;
  }
  sd_ = sd;
  return TRUE;
}

void RebootCleanerSetup::ClearMembers() {
  regFixes_ = Stream{};
  fileFixes_ = Stream{};
  whiteList_ = Stream{};
  regFixPath_.clear();
  fileFixPath_.clear();
  whiteListPath_.clear();
  regSetup_ = false;
  fileSetup_ = false;
  openFailed_ = false;
  lost_ = false;
  sd_ = nullptr;
}

void RebootCleanerSetup::Reset() {
  CloseRebootFixesFiles();
  CloseWhitelistFile();
  ClearMembers();
}

bool RebootCleanerSetup::GetLurcaDefsDir(std::string& out) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  out.clear();
  LurcaInterface* lurca = GetLurcaInterface();
  if (lurca == nullptr) {
    trace.LogError("%s: lurca not intialized\n", kName);
    return false;
  }
  const std::string& folder = lurca->CoreFolder();
  const DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : platform::GetFileAttributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    trace.LogError("%s: lurca defs folder not set\n", kName);
    return false;
  }
  out = folder;
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return true;
}

bool RebootCleanerSetup::CloseStream(Stream& stream, const std::string& path) {
  static constexpr const char* kName = "RebootCleanerSetup::CloseRebootFixesFiles";
  if (!stream.open) return true;
  stream.open = false;
  const bool records = !stream.bytes.empty();
  std::string contents;
  if (stream.append && !ReadWholeFile(path, contents)) {
    ScopeTrace trace(kName);
    trace.LogError("%s: Failed to open file <%s>, errno<%d>", kName, path, platform::GetLastError());
    stream.bytes.clear();
    return !records;
  }
  contents += stream.bytes;
  stream.bytes.clear();
  if (contents.empty()) {
    // An empty file never waits for the next boot.
    if (!platform::DeleteFile(path) && platform::GetLastError() != ERROR_FILE_NOT_FOUND) {
      ScopeTrace trace(kName);
      trace.LogError("%s: Failed to delete file <%s>, errno<%d>", kName, path, platform::GetLastError());
    }
    return true;
  }
  if (!platform::ReplaceFileContents(path, contents)) {
    ScopeTrace trace(kName);
    trace.LogError("%s: Failed to open file <%s>, errno<%d>", kName, path, platform::GetLastError());
    return !records;
  }
  return true;
}

namespace {

// Whether records for a next-boot file can be kept: a file already there must be writable
// now (not read-only, not locked); one not yet there is made at close.
bool CanKeepRecords(const std::string& path) {
  bool exists = false;
  return FileUtils::IsFileWritable(path.c_str(), exists) || !exists;
}

}  // namespace

BOOL RebootCleanerSetup::OpenRebootFixesFiles() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  regSetup_ = false;
  fileSetup_ = false;
  lost_ = false;
  openFailed_ = true;
  std::string defsDir;
  if (!GetLurcaDefsDir(defsDir)) {
    trace.LogError("%s: Failed to get defs dir", kName);
    return FALSE;
  }
  const char* system = sd_ != nullptr ? sd_->GetSpecialFolder("%SYSTEM%") : nullptr;
  if (Empty(system)) {
    trace.LogError("%s: Failed to get system path", kName);
    return FALSE;
  }
  int platformType = -1;
  if (SysInfoUtils::GetPlatformType(&platformType) != 0 || platformType < 0) {
    trace.LogError("%s: Failed to get platform type", kName);
    return FALSE;
  }
  regFixPath_ = platform::JoinPath(system, "QDRC.dat");
  if (!CanKeepRecords(regFixPath_)) {
    trace.LogError("%s: Failed to open file <%s>, errno<%d>", kName, regFixPath_, platform::GetLastError());
    return FALSE;
  }
  regFixes_ = Stream{true, true, {}};
  fileFixPath_ = platform::JoinPath(defsDir, platformType <= 1 ? "QDFC.BAT" : "QDFC.dat");
  if (!CanKeepRecords(fileFixPath_)) {
    trace.LogError("%s: Failed to open file <%s>, errno<%d>", kName, fileFixPath_, platform::GetLastError());
    return FALSE;
  }
  fileFixes_ = Stream{true, true, {}};
  openFailed_ = false;
  return TRUE;
}

BOOL RebootCleanerSetup::CloseRebootFixesFiles() {
  const bool registry = CloseStream(regFixes_, regFixPath_);
  const bool files = CloseStream(fileFixes_, fileFixPath_);
  const bool kept = registry && files && !lost_;
  lost_ = false;
  openFailed_ = false;
  return kept ? TRUE : FALSE;
}

void RebootCleanerSetup::AddFileForRebootCleaner(const char* path, const NextBootDeletion& what) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (Empty(path)) return;
  if (!fileFixes_.open) {
    lost_ = lost_ || openFailed_;
    return;
  }
  int platformType = -1;
  if (SysInfoUtils::GetPlatformType(&platformType) != 0 || platformType < 0) {
    trace.LogError("%s: Failed to get platform type", kName);
    return;
  }
  if (platformType <= 1) {
    std::string shortPath;
    if (platform::GetShortPathName(path, shortPath) == 0 || shortPath.empty()) return;
    fileFixes_.bytes += what.isFolder ? TextLine("deltree /Y " + shortPath) + TextLine("rmdir " + shortPath)
                                      : TextLine("del  " + shortPath);
  } else {
    std::string device = DevicePath(path, what.hidden ? kNameFormFull : kNameFormLong);
    if (device.empty()) return;
    if (what.isFolder && device.back() != '\\') device += '\\';
    fileFixes_.bytes += TextLine(device);
  }
  fileSetup_ = true;
}

void RebootCleanerSetup::AddRegEntryForRebootCleaner(HKEY hive, const char* key, const char* valueName, bool wholeKey) {
  if (hive == nullptr || Empty(key)) return;
  if (!regFixes_.open) {
    lost_ = lost_ || openFailed_;
    return;
  }
  const char* abbreviation = RegistryUtils::GetHiveAbbrevName(hive);
  if (Empty(abbreviation)) return;
  if (!wholeKey && Empty(valueName)) return;
  std::string record =
      TextLine("BEGIN") + TextLine(std::string("hive=") + abbreviation) + TextLine(std::string("key=") + key);
  if (!wholeKey) record += TextLine(std::string("valueName=") + valueName);
  record += TextLine("END");
  regFixes_.bytes += record;
  regSetup_ = true;
}

BOOL RebootCleanerSetup::SetupRebootCleaners() {
  // Both always run: registry records alone still register the boot-time program.
  const BOOL files = SetupRebootFileSysCleaner();
  const BOOL registry = SetupRebootRegCleaner();
  return files || registry;
}

BOOL RebootCleanerSetup::SetupRebootFileSysCleaner() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  int platformType = -1;
  if (SysInfoUtils::GetPlatformType(&platformType) != 0 || platformType < 0) {
    trace.LogError("%s: Failed to get platform type", kName);
    return FALSE;
  }
  if (platformType <= 1) {
    // The batch file deletes itself; AUTOEXEC.BAT starts it once.
    if (fileFixes_.open) fileFixes_.bytes += "del  " + fileFixPath_;
    trace.LogDebug("%s: Reboot cleaner dat file=%s", kName, fileFixPath_);
    const std::string autoexec = platform::JoinPath(SystemData::GetSystemDrive(), "AUTOEXEC.BAT");
    std::string contents;
    if (!ReadWholeFile(autoexec, contents)) {
      trace.LogError("%s: Failed to open file <%s>, errno<%d>", kName, autoexec, platform::GetLastError());
      return FALSE;
    }
    if (contents.find(fileFixPath_) == std::string::npos) {
      std::string shortPath;
      if (platform::GetShortPathName(fileFixPath_, shortPath) == 0) shortPath = fileFixPath_;
      if (!platform::ReplaceFileContents(autoexec, contents + "\r\n\r\n" + shortPath)) {
        trace.LogError("%s: Failed to open file <%s>, errno<%d>", kName, autoexec, platform::GetLastError());
        return FALSE;
      }
    }
    return TRUE;
  }
  return SetupRebootFileSysCleanerNT();
}

BOOL RebootCleanerSetup::SetupRebootFileSysCleanerNT() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string defsDir;
  if (!GetLurcaDefsDir(defsDir)) {
    trace.LogError("%s: Failed to get defs dir", kName);
    return FALSE;
  }
  const char* system = sd_ != nullptr ? sd_->GetSpecialFolder("%SYSTEM%") : nullptr;
  const std::string systemExe = platform::JoinPath(system != nullptr ? system : "", "QDBD.exe");
  char baseDir[MAX_PATH] = {};
  if (FileUtils::GetBaseDir(baseDir, sizeof baseDir)) {
    const std::string ownExe = platform::JoinPath(baseDir, "QDBD.exe");
    if (platform::GetFileAttributes(ownExe) != INVALID_FILE_ATTRIBUTES &&
        !platform::CopyFile(ownExe, systemExe, FALSE)) {
      trace.LogError("%s: Unable to copy src<%s> to dest<%s>, error=%ld", kName, ownExe, systemExe,
                     platform::GetLastError());
    }
  }
  if (Empty(system) || platform::GetFileAttributes(systemExe) == INVALID_FILE_ATTRIBUTES) {
    trace.LogError("%s: reboot cleaner exe <%s> not found", kName, systemExe);
    return FALSE;
  }
  const std::string device = DevicePath(defsDir.c_str(), kNameFormLong);
  if (device.empty()) {
    trace.LogError("%s: defs dir<%s> device path is empty", kName, defsDir);
    return FALSE;
  }
  std::string entry = "QDBD.exe /d " + device;
  std::string specPath;
  PrepSpecFile(specPath);  // its outcome changes neither the entry nor the result
  if (CommonTrace::GetInstance().IsLevelEnabled(8)) entry += " /l";

  bool found = false;
  DWORD type = REG_MULTI_SZ;
  std::vector<BYTE> data;
  if (!IsFileSysCleanerAlreadySetup(&found, &type, data)) return FALSE;
  if (found) return TRUE;
  // The list stays as it was, the system's own entries first; ours goes last.
  std::list<std::string> entries;
  StringManipUtils::MultiStringToList(data.data(), data.size(), entries);
  entries.push_back(entry);
  std::vector<std::uint8_t> newData;
  StringManipUtils::ListToMultiString(entries, newData);
  if (data.empty()) type = REG_MULTI_SZ;
  platform::UniqueKey key;
  LONG rc = platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSessionManagerKey, KEY_SET_VALUE, key.put(), nullptr);
  if (rc == ERROR_SUCCESS) {
    rc =
        platform::RegSetValueEx(key.get(), kBootExecuteValue, type, newData.data(), static_cast<DWORD>(newData.size()));
  }
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: failed to set new boot execute key", kName);
    return FALSE;
  }
  return TRUE;
}

BOOL RebootCleanerSetup::IsFileSysCleanerAlreadySetup(bool* found, DWORD* type, std::vector<BYTE>& data) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  *found = false;
  data.clear();
  const int rc =
      RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, kSessionManagerKey, kBootExecuteValue, type, data);
  if (rc != 0 && rc != 1 && rc != 2) {
    trace.LogError("%s: eQryRc=%d, failed to read boot execute key", kName, rc);
    return FALSE;
  }
  if (rc != 0) data.clear();
  if (data.empty()) return TRUE;
  const std::size_t n = data.size();
  if (n < 5 || (data[n - 1] == 0 && data[n - 2] == 0)) {
    *found = StringManipUtils::MultiStringContains(data.data(), n, kEngineEntryPrefix, true);
    return TRUE;
  }
  trace.LogError("%s: valueData does not have proper NULL terminating sequence", kName);
  return FALSE;
}

BOOL RebootCleanerSetup::RemoveRebootFileSysCleaner() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  bool found = false;
  DWORD type = REG_MULTI_SZ;
  std::vector<BYTE> data;
  if (!IsFileSysCleanerAlreadySetup(&found, &type, data)) return FALSE;
  if (!found) return TRUE;
  std::list<std::string> entries;
  StringManipUtils::MultiStringToList(data.data(), data.size(), entries);
  entries.remove_if(IsEngineEntry);
  std::vector<std::uint8_t> newData;
  StringManipUtils::ListToMultiString(entries, newData);
  if (entries.empty()) newData.assign(4, 0);  // an empty list: two NUL characters, not the one a join gives
  platform::UniqueKey key;
  LONG rc = platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, key.put());
  if (rc == ERROR_SUCCESS) {
    rc =
        platform::RegSetValueEx(key.get(), kBootExecuteValue, type, newData.data(), static_cast<DWORD>(newData.size()));
  }
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: failed to set new boot execute key", kName);
    return FALSE;
  }
  return TRUE;
}

BOOL RebootCleanerSetup::SetupRebootRegCleaner() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  int platformType = -1;
  if (!regFixes_.open || SysInfoUtils::GetPlatformType(&platformType) != 0 || platformType < 0) {
    trace.LogError("%s: registry reboot fixes file pointer is NULL or failed to get platform", kName);
    return FALSE;
  }
  std::string folder;
  ProcessUtils::GetExeFolderFromCommandLine(folder, MAX_PATH);
  std::string program;
  const std::string candidate = platform::JoinPath(folder, "QDRC.exe");
  const DWORD got = folder.empty()      ? 0
                    : platformType <= 1 ? platform::GetShortPathName(candidate, program)
                                        : platform::GetLongPathName(candidate, program);
  if (got == 0 || program.empty()) {
    trace.LogError("%s: reboot cleaner exe<%s> does not exist", kName, candidate);
    return FALSE;
  }
  if (RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, nullptr)) return FALSE;
  const std::vector<std::uint8_t> value = platform::Utf8ToUtf16Le(program, true);
  platform::UniqueKey key;
  LONG rc = platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRunKey, KEY_SET_VALUE, key.put(), nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = platform::RegSetValueEx(key.get(), kRunValue, REG_SZ, value.data(), static_cast<DWORD>(value.size()));
  }
  if (rc != ERROR_SUCCESS) return FALSE;
  // The cleaner removes its own start-up entry.
  AddRegEntryForRebootCleaner(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, false);
  return TRUE;
}

BOOL RebootCleanerSetup::OpenWhitelistFile() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string defsDir;
  if (!GetLurcaDefsDir(defsDir)) {
    trace.LogError("%s: Failed to get defs dir", kName);
    return FALSE;
  }
  whiteListPath_ = platform::JoinPath(defsDir, "QDWL.dat");
  if (!CanKeepRecords(whiteListPath_)) {
    trace.LogError("%s: Failed in opening file<%s> errorCode<%d>\n", kName, whiteListPath_, platform::GetLastError());
    whiteListPath_.clear();
    return FALSE;
  }
  whiteList_ = Stream{true, false, {}};
  return TRUE;
}

void RebootCleanerSetup::WriteWhitelistLine(const char* text) {
  if (Empty(text) || !whiteList_.open) return;
  whiteList_.bytes += TextLine(text);
}

bool RebootCleanerSetup::WhitelistEntryLine(const char* text, WhitelistText form, std::string& line) const {
  static constexpr const char* kName = "RebootCleanerSetup::AddWhitelistEntry";
  line.clear();
  if (Empty(text)) return false;
  std::string value = text;
  if (form != WhitelistText::kAsGiven) {
    value = DevicePath(text, kNameFormFull);
    if (value.empty()) {
      ScopeTrace(kName).LogError("%s: whitelist entry <%s> device path is empty", kName, text);
      return false;
    }
    if (form == WhitelistText::kFolderPath && value.back() != '\\') value += '\\';
  }
  line = platform::ToUpperAscii(value);
  return true;
}

void RebootCleanerSetup::AddWhitelistEntry(const char* text, WhitelistText form) {
  std::string line;
  if (WhitelistEntryLine(text, form, line)) WriteWhitelistLine(line.c_str());
}

BOOL RebootCleanerSetup::CloseWhitelistFile() { return CloseStream(whiteList_, whiteListPath_) ? TRUE : FALSE; }

BOOL RebootCleanerSetup::PrepSpecFile(std::string& outPath) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  outPath.clear();
  std::string defsDir;
  if (!GetLurcaDefsDir(defsDir)) {
    trace.LogError("%s: Failed to get defs dir", kName);
    return FALSE;
  }
  const std::string inputPath = platform::JoinPath(defsDir, "QDTS.dat");
  const std::string specPath = platform::JoinPath(defsDir, "QDSP.dat");
  std::string input;
  if (platform::GetFileAttributes(inputPath) == INVALID_FILE_ATTRIBUTES || !ReadWholeFile(inputPath, input) ||
      input.size() > kMaxSpecFileBytes) {
    trace.LogError("%s: Failed in opening file<%s> errorCode<%d>\n", kName, inputPath, platform::GetLastError());
    return FALSE;
  }
  // The readers stop at a NUL byte.
  if (const std::size_t nul = input.find('\0'); nul != std::string::npos) input.resize(nul);

  std::string output;
  bool inDirSection = false;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    end = end == std::string::npos ? input.size() : end + 1;
    if (end - at > kSpecLineChars) end = at + kSpecLineChars;
    const std::string_view line = TrimSpecLine(std::string_view(input).substr(at, end - at));
    at = end;
    if (line.empty()) continue;
    if (!inDirSection) {
      output += TextLine(line);
      inDirSection = platform::EqualsNoCase(line, "[DIR]");
      continue;
    }
    if (platform::EqualsNoCase(line, "[MD5]")) break;
    std::list<std::string> expanded;
    const std::string text(line);
    if (sd_ != nullptr) {
      sd_->GetExpandedPaths(text.c_str(), expanded);
    } else {
      expanded.push_back(text);
    }
    for (const std::string& item : expanded) {
      if (item.size() < 3 || item[1] != ',') {
        trace.LogMessage("%s: Skipping bad line<%s>", kName, item);
        continue;
      }
      std::size_t pathStart = 2;
      while (pathStart < item.size() && (item[pathStart] == ' ' || item[pathStart] == '\t')) ++pathStart;
      const std::string device = pathStart < item.size() ? DevicePath(item.c_str() + pathStart, kNameFormFull) : "";
      if (device.empty()) continue;
      output += TextLine(item.substr(0, 2) + device);
    }
  }
  if (!platform::ReplaceFileContents(specPath, output)) {
    trace.LogError("%s: Failed in opening output file<%s> errorCode<%d>\n", kName, specPath, platform::GetLastError());
    return FALSE;
  }
  outPath = specPath;
  return TRUE;
}
