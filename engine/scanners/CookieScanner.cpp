#include "engine/scanners/CookieScanner.h"

#include <cstdlib>
#include <list>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/scanners/FileScanner.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace {}  // namespace

CookieScanner::CookieScanner() { ResetOwn(); }

void CookieScanner::ResetOwn() {
  stageEntry_ = nullptr;
  scanCookies = allUsers = lowRiskDetection = false;
}

void CookieScanner::ResetState() {
  Scanner::ResetState();
  ResetOwn();
}

std::int32_t CookieScanner::Scan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!ScanInputsSet(trace, name)) return kScanFailed;
  scanning = true;
  stageEntry_ = GetScanStageEntry();
  lowRiskDetection = ScannerOptions::GetLowRiskThreatDetection();
  options->GetOption(QDFW_SCAN_COOKIES, &scanCookies);
  options->GetOption(QDFW_SCAN_ALL_USERS, &allUsers);
  if (!scanCookies) {
    scanning = false;
    return kScanSuccess;
  }
  trace.LogMessage("%s: Starting cookie scan", name);
  stage = QDFW_STAGE_COOKIES;
  if (stageEntry_ != nullptr) stageEntry_(static_cast<void*>(options->GetOwner()), QDFW_STAGE_COOKIES);

  const std::string osName = GetOSInfo(nullptr);
  trace.LogDebug("Current OS: %s", osName);
  // Later versions than Vista share its profile layout; the family name alone misses those
  // it does not know by number.
  const bool isVista =
      platform::EqualsNoCase(osName, "Vista") || (osName == "X" && std::atoi(GetOSInfo("dwMajorVersion").c_str()) >= 6);

  std::int32_t result = kScanSuccess;
  const std::string basePath = GetBasePath(isVista);
  if (basePath.empty()) {
    // No cookie folder this host knows of (a browser the engine does not know keeps its
    // own): an empty area, not a failed scan.
    trace.LogMessage("%s: no cookie folder on this machine", name);
  } else {
    for (std::string folder : CookieFolders(basePath, isVista, osName)) {
      if (allUsers) {
        folder = platform::ToLowerAscii(folder);
        if (folder.find("cookies") == std::string::npos) folder += "\\cookies";
      }
      result = ScanCookies(folder.c_str(), "*.*");
      if (result != kScanSuccess) break;
    }
  }
  trace.LogMessage("%s: Cookie scan complete; result = %s", name, GetScanResultName(result));
  scanning = false;
  return result;
}

std::vector<std::string> CookieScanner::CookieFolders(const std::string& basePath, bool isVista,
                                                      const std::string& osName) {
  std::vector<std::string> folders;
  const bool everyUser =
      allUsers && (isVista || (osName != "95" && osName != "98" && !platform::EqualsNoCase(osName, "ME")) ||
                   basePath.find("profiles") != std::string::npos);
  if (!everyUser) {
    folders.push_back(basePath);
    return folders;
  }
  std::list<std::string> users;
  if (isVista) {
    FileUtils::GetDirsUnderDir(basePath, users, true);
    for (const std::string& user : users) {
      folders.push_back(user + "\\APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\COOKIES");
      folders.push_back(user + "\\APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\COOKIES\\LOW");
    }
    return folders;
  }
  // The profiles root: the base path cut at its second backslash.
  const std::size_t first = basePath.find('\\');
  const std::size_t second = first == std::string::npos ? std::string::npos : basePath.find('\\', first + 1);
  if (second == std::string::npos) {
    // No root of profiles above the folder: only the folder itself is known.
    folders.push_back(basePath);
    return folders;
  }
  FileUtils::GetDirsUnderDir(basePath.substr(0, second), users, true);
  folders.assign(users.begin(), users.end());
  return folders;
}

std::string CookieScanner::GetBasePath(bool isVista) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  std::string path;
  if (allUsers && isVista) {
    path = std::string(SystemData::GetSystemDrive()) + "\\USERS";
  } else {
    std::string current;
    if (SysInfoUtils::GetSystemSpecialFolderLoc(CSIDL_COOKIES, false, 0, current) == 0 && !current.empty()) {
      path = current;
    } else {
      SysInfoUtils::GetSystemSpecialFolderLoc(CSIDL_COOKIES, false, 1, path);
    }
  }
  path = platform::ToLowerAscii(path);
  trace.LogMessage("%s: basePath<%s>", name, path);
  return path;
}

std::int32_t CookieScanner::ScanCookies(const char* folder, const char* pattern) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (folder == nullptr || pattern == nullptr) {
    trace.LogError("%s: NULL value of folder path=%X or pattern=%X", name, static_cast<const void*>(folder),
                   static_cast<const void*>(pattern));
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return kScanSuccess;
  }
  trace.LogDebug("%s: Scanning cookie path<%s>", name, folder);
  if (FileUtils* finder = WalkFinder()) {
    // A missing folder is no failure of the pass: most users have no cookies in some of them.
    finder->NonRecursiveFindFile(folder, {.pattern = pattern,
                                          .callback = &CookieScanner::ScannedCookieCallback,
                                          .backupRead = WalkBackupRead(),
                                          .backupSeek = WalkBackupSeek(),
                                          .context = this});
  }
  return IsAborted() ? kScanAborted : kScanSuccess;
}

int CookieScanner::ScannedCookieCallback(void* context, const char* folder, WIN32_FIND_DATA* findData, int isStream,
                                         int* /*userData*/) {
  auto* scanner = static_cast<CookieScanner*>(context);
  if (!WalkMayGoOn(scanner, HW_LOG_NAME)) return kWalkStop;
  int outcome = kWalkStop;
  scanner->ScanCookie(folder, findData, isStream != 0, &outcome);
  return outcome;
}

void CookieScanner::ScanCookie(const char* folder, const WIN32_FIND_DATA* findData, bool isStream, int* outcome) {
  const char* name = HW_LOG_NAME;
  if (outcome == nullptr) return;
  if (!WalkEntrySet(name, folder, findData)) {
    *outcome = kWalkStop;
    return;
  }
  *outcome = kWalkGoOn;
  // A cookie is a file: folders and the streams of a cookie file are not cookies of their own.
  if ((findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || isStream || findData->cFileName.empty()) return;
  const std::string& fileName = findData->cFileName;
  std::string path = folder;
  if (path.empty() || path.back() != '\\') path += '\\';
  path += fileName;

  // The site comes from the file name only: a folder of the path may hold "@" or "[" too.
  const std::size_t at = fileName.find('@');
  const std::size_t bracket = fileName.find('[');
  if (at == std::string::npos || bracket == std::string::npos) return;

  const std::size_t counter = static_cast<std::size_t>(trace_kinds::kCookie.counterIndex);
  std::uint32_t scanned = 0;
  std::uint32_t found = 0;
  if (scannerStats != nullptr) {
    scannerStats->IncTracesScanned(counter);
    scanned = scannerStats->GetTracesScanned(counter);
    found = scannerStats->GetTracesFound(counter);
  }
  if (!ReportScannedItem(trace_kinds::kCookie.kind, path, scanned, found)) {
    *outcome = kWalkStop;
    return;
  }
  const std::string key =
      platform::ToUpperAscii(bracket > at ? fileName.substr(at + 1, bracket - at - 1) : fileName.substr(at + 1));
  CookieTrace cookie;
  DWORD threatId = 0;
  if (!IsCookieThreat(key.c_str(), path, &threatId, &cookie)) return;
  ScopeTrace trace(name);
  trace.LogDebug("%s: found cookie threat with key %s", name, path);
  threatSink->AddThreatTrace(threatId, cookie, this);
  if (IsAborted()) *outcome = kWalkStop;
}

bool CookieScanner::IsCookieThreat(const char* key, const std::string& path, DWORD* threatId, CookieTrace* trace) {
  const char* name = HW_LOG_NAME;
  if (key == nullptr || threatId == nullptr || trace == nullptr) {
    ScopeTrace log(name);
    log.LogError("%s: Unexpected null value of fileFullPath", name);
    return false;
  }
  *threatId = 0;
  LurcaInterface* lurca = GetLurcaInterface();
  std::uint32_t id = 0;
  std::int16_t second = 0;
  if (lurca == nullptr || !lurca->QueryThreatIdFromTrace(trace_kinds::kCookie.kind, key, &id, &second)) return false;
  if (id == 0 || !(lowRiskDetection || second == 0)) return false;
  trace->Reset();
  trace->key = path;
  trace->threatId = id;
  trace->optionalScan = second;
  *threatId = id;
  return true;
}
