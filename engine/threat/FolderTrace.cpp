/*
 * Treats a whole folder as one threat: it recognises the folders that must not be handled that
 * way, records what lies below a detected folder as derivatives, and moves the folder to
 * quarantine. Collection is a recursive walk whose callback gets the trace as its context and
 * hands entries back to it; there a file or folder trace is built and passed to the scanner's
 * sink. The walk depends on the trace's own scanner and threatId, so both must be set before it
 * starts. Cleaning compares against the identity that Init recorded.
 */
#include "engine/threat/FolderTrace.h"

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SystemData.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/SpecialFolderRules.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// The engine object of a scanner, through its scanning utilities.
DuviroDigineUtils* UtilsOf(Scanner* scanner) {
  // The result can still be null when the scanning utilities carry no engine object, so the caller
  // tests it.
  if (scanner == nullptr || scanner->scanningUtils == nullptr) return nullptr;
  return scanner->scanningUtils->utils;
}
}  // namespace

// A null path gives an empty key, which collection and the reboot cleaner both skip.
void FolderTrace::Init(const char* path) {
  key = path ? path : "";
  data.clear();
  // The folder the cleaner must find again, and the one holding it.
  scanned = ScannedFile{};
  // A folder not reached keeps empty identities, which the cleaner never matches.
  static_cast<void>(platform::GetPathIdentity(key, scanned.object, scanned.folder));
}

std::unique_ptr<Trace> FolderTrace::Clone() const {
  return CloneAs<FolderTrace>("FolderTrace::Clone", "FolderTrace", [this](FolderTrace& copy) {
    copy.key = key;
    copy.data = data;
    copy.hidden = hidden;
    // Carried over rather than measured again: the clone must expect the folder the scan saw, not
    // whatever is at the path now.
    copy.scanned = scanned;
  });
}

bool FolderTrace::IsFalsePositive(DuviroDigineUtils* utils) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  // Without the system data no rule can be tested, and the answer is false.
  if (utils == nullptr || utils->pSD == nullptr) return false;
  SystemData& sd = *utils->pSD;
  // Every folder of each token: the 32-bit program and system folders are as much the
  // system's own as the native ones.
  static constexpr struct {
    const char* token;
    const char* below;
  } kExact[] = {
      {"%WINDOWS%", ""},
      {"%PROGRAM_FILES%", ""},
      {"%SYSTEM%", ""},
      {"%COMMON_STARTUP%", ""},
      {"%WINDOWS%", "\\PREFETCH"},
      {"%WINDOWS%", "\\INF"},
      {"%PROGRAM_FILES%", "\\INSTALLSHIELD INSTALLATION INFORMATION"},
      {"%PROGRAM_FILES%", "\\COMMON FILES\\INSTALLSHIELD"},
  };
  bool match = false;
  for (const auto& rule : kExact) {
    if (folder_rules::EqualsTokenFolder(sd, rule.token, rule.below, key)) {
      match = true;
      break;
    }
  }
  if (!match) {
    // The member itself changes, so after these rules Quarantine goes on with an upper-case path.
    key = platform::ToUpperAscii(key);
    SystemData::TextSet folders;
    for (const char* token : {"%DESKTOPDIRECTORY%", "%LOCAL_APPDATA%", "%APPDATA%", "%PROFILE%"}) {
      sd.GetSpecialFolderList(token, folders);
      if (folders.count(key) != 0) {
        match = true;
        break;
      }
    }
  }
  if (!match) {
    SystemData::TextSet profiles;
    sd.GetSpecialFolderList("%PROFILE%", profiles);
    // The whole path is compared: with a profile C:\USERS\ME, the key C:\USERS\ME\LOCAL SETTINGS
    // matches, while C:\USERS\ME\LOCAL SETTINGS\TEMP does not.
    for (const auto& entry : profiles) {
      const std::string& profile = entry.first;
      for (const char* below : {"\\LOCAL SETTINGS", "\\LOCAL SETTINGS\\TEMPORARY INTERNET FILES",
                                "\\LOCAL SETTINGS\\HISTORY\\HISTORY.IE5"}) {
        if (platform::EqualsNoCase(key, profile + below)) match = true;
      }
      if (match) break;
    }
  }
  if (match) log.LogWarning("%s: folder<%s> is FP", kName, key);
  return match;
}

// Both parameters are unnamed, so scanner in the body is the member, the same one the callback
// checks and uses.
void FolderTrace::CollectDerivatives(std::uint32_t /*threatId*/, Scanner* /*scanner*/) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  // The walk works for the owner and threat the collection gave this trace.
  DuviroDigineUtils* utils = UtilsOf(scanner);
  if (utils == nullptr || utils->pFileUtils == nullptr || key.empty()) {
    log.LogError("%s: Unexpected null value of Scanner pointer\n", kName);
    return;
  }
  int userData = 0;
  if (!utils->pFileUtils->RecursiveFindFile(key.c_str(),
                                            {.pattern = "*.*",
                                             .callback = &DerivedFolderTraceCallback,
                                             .backupRead = reinterpret_cast<PFN_BackupRead>(utils->pFnBackupRead),
                                             .backupSeek = reinterpret_cast<PFN_BackupSeek>(utils->pFnBackupSeek),
                                             .context = this,
                                             .userData = &userData,
                                             .reportFolderItself = true})) {
    // A failed walk is only logged; the derivatives already handed to the sink are not taken back.
    log.LogWarning("%s: RecursiveFindFile failed. LastError<%ld>!", kName, platform::GetLastError());
  }
}

int DerivedFolderTraceCallback(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream,
                               int* /*userData*/) {
  static constexpr const char* kName = "DerivedFolderTraceCallback";
  ScopeTrace log(kName);
  auto* trace = static_cast<FolderTrace*>(context);
  if (trace == nullptr) {
    log.LogError("%s: Unexpected null value of folder trace pointer\n", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return kFindStop;
  }
  if (trace->scanner == nullptr) {
    log.LogError("%s: Unexpected null value of Scanner pointer\n", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return kFindStop;
  }
  // An abort requested while one entry was handled takes effect here, at the next entry.
  if (trace->scanner->IsAborted()) return kFindStop;
  int result = kFindContinue;
  // The returned bool can be dropped: on bad input the call has already changed result to the stop
  // value.
  trace->CollectDerivedFolderTrace(folder, entry, isStream, &result);
  return result;
}

bool FolderTrace::CollectDerivedFolderTrace(const char* folder, const WIN32_FIND_DATA* entry, int isStream,
                                            int* callbackResult) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  // A null scanner gives a null sink, so the single test below covers both and scanner can be used
  // after it.
  ThreatSink* sink = scanner ? scanner->threatSink : nullptr;
  if (folder == nullptr || entry == nullptr || sink == nullptr) {
    log.LogError("%s: directory<%X> or wfd<%X> or pDT<%X> are NULL!", kName, folder, entry, sink);
    if (callbackResult != nullptr) *callbackResult = kFindStop;
    return false;
  }
  const bool isDirectory = (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string& name = entry->cFileName;
  std::string path = folder;
  if (!isDirectory) {
    if (path.empty() || path.back() != '\\') path += '\\';
    path += name;
  } else if (!name.empty()) {
    // A name starting with ':' is a stream and joins without a backslash: C:\BAD and :x give
    // C:\BAD:x, while the subfolder SUB gives C:\BAD\SUB. An empty name leaves the path as the
    // folder itself.
    if (name.front() != ':' && (path.empty() || path.back() != '\\')) path += '\\';
    path += name;
  }

  FileTrace fileDerivative;
  FolderTrace folderDerivative;
  Trace* derivative = nullptr;
  // A folder's stream carries the directory attribute too, so isStream decides: the stream holds
  // data and becomes a file trace marked isFolderADS.
  if (isDirectory && isStream == 0) {
    folderDerivative.CopyTraceInfo(this);
    folderDerivative.Init(path.c_str());
    derivative = &folderDerivative;
  } else {
    fileDerivative.CopyTraceInfo(this);
    fileDerivative.Init(path.c_str(), {.computeMD5 = true});
    fileDerivative.isFolderADS = isDirectory;
    derivative = &fileDerivative;
  }
  derivative->IncScannedCount();
  // A refusal requests the abort, but the entry in hand is still recorded below.
  if (!scanner->ReportScannedItem(derivative->GetTraceType(), path, derivative->GetScannedCount(),
                                  derivative->GetFoundCount())) {
    scanner->RequestAbort();
  }
  sink->AddThreatTrace(threatId, *derivative, scanner);
  return true;
}

int FolderTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  log.LogMessage("%s: Attempting to quarantine folder %s", kName, key);
  // A hidden folder may not show up in an ordinary check, so its absence there proves nothing and
  // the move is tried anyway.
  if (!hidden && !FileUtils::CheckFolderExists(key.c_str())) {
    log.LogWarning("%s: folder %s doesn't exist", kName, key);
    return 1;
  }
  CleaningUtils* cleaning = cleaningContext ? cleaningContext->cleaningUtils : nullptr;
  // Without a cleaning context this gives false, but fix is then null as well and the move is
  // refused below.
  if (IsFalsePositive(cleaning ? cleaning->utils : nullptr)) {
    log.LogWarning("%s: folder %s is false positive", kName, key);
    return 1;
  }
  FileFix* fix = cleaning ? cleaning->GetFileFix() : nullptr;
  if (fix == nullptr) {
    // Without a record the move could not be undone: refuse it.
    log.LogError("%s: no quarantine record for folder %s\n", kName, key);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  // The move is tied to the folder seen by the scan. The expectation is cleared right after,
  // whatever the status, so that it does not linger on the record for a later item.
  fix->ExpectScannedFile(key.c_str(), scanned);
  const int status = fix->MoveFolderToQuarantine(key.c_str(), {.hidden = hidden});
  fix->ExpectScannedFile(nullptr, ScannedFile{});
  if (status == -3 || status == -1) {
    log.LogError("%s: Failed to quarantine folder %s, eRCE=%d", kName, key, status);
    return 0;
  }
  return 1;
}

void FolderTrace::AddToRebootCleaner(RebootCleanerSetup* setup) {
  if (setup != nullptr && !key.empty()) setup->AddFileForRebootCleaner(key.c_str(), {.isFolder = true});
}

bool FolderTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  return AddPathInfoToXML("FolderTrace::AddTraceInfoToXML", parser, element);
}

bool FolderTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  return ParsePathInfo("FolderTrace::ParseTraceInfo", "%s: folderpath not set", attributes);
}

const TraceKindInfo& FolderTrace::KindInfo() const { return trace_kinds::kFolder; }
