#include "engine/scanners/FileScanner.h"

#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/scanners/ScanCommonTactics.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/MBRTrace.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

constexpr std::int32_t kMBRSector = 16;
constexpr std::int32_t kMBRHook = 17;
// Engine errors of a path given to scan: a file, or a folder, that cannot be looked at.
constexpr int kEventFileNotOpened = 1;
constexpr int kEventFolderNotListed = 7;

using platform::Narrow;

std::size_t CounterOf(std::uint32_t traceType) {
  if (traceType == trace_kinds::kFolder.kind) return static_cast<std::size_t>(trace_kinds::kFolder.counterIndex);
  if (traceType == trace_kinds::kArchiveFile.kind)
    return static_cast<std::size_t>(trace_kinds::kArchiveFile.counterIndex);
  if (traceType == trace_kinds::kMBR.kind) return static_cast<std::size_t>(trace_kinds::kMBR.counterIndex);
  return static_cast<std::size_t>(trace_kinds::kFile.counterIndex);
}

// What the common-tactics steps need, done with the scanning utilities for this scanner.
class TacticsServices final : public CommonTacticsServices {
 public:
  explicit TacticsServices(Scanner* scanner) : scanner_(scanner) {}

  std::vector<std::string> SpecialFolders(const char* token) override {
    std::list<std::string> paths;
    if (SystemData* data = Data()) data->GetExpandedPaths(token, paths);
    return {paths.begin(), paths.end()};
  }
  bool CollectShortcutFileTraces(const std::string& folder) override {
    if (Utils() == nullptr) return false;
    FileTrace source = Source();
    Utils()->CollectShortcutFileTraces(folder.c_str(), &source);
    return true;
  }
  bool CollectRunEntryTraces(HKEY hive, const char* key) override {
    if (Utils() == nullptr) return false;
    FileTrace source = Source();
    return Utils()->CollectRunEntryTraces(hive, &source, key);
  }
  bool CollectCLSIDSubKeyTraces(HKEY hive, const char* key) override {
    return Utils() != nullptr && Utils()->CollectCLSIDSubKeyTraces(hive, key, scanner_);
  }
  bool CollectCLSIDValueTraces(HKEY hive, const char* key) override {
    return Utils() != nullptr && Utils()->CollectCLSIDValueTraces(hive, key, scanner_);
  }
  bool CollectWinlogonNotifyTraces() override {
    if (Utils() == nullptr) return false;
    FileTrace source = Source();
    // A machine without the Notify key has nothing to examine there.
    Utils()->CollectWinlogonNotifyTraces(&source);
    return true;
  }
  bool CollectPackageDllTraces(HKEY hive, const char* key, const char* valueName) override {
    if (Utils() == nullptr) return false;
    Utils()->CollectPackageDllTraces(hive, key, valueName, scanner_);
    return true;
  }
  std::string ProgramFile(const std::string& command) override {
    std::string file;
    FileUtils::GetFilePathFromPathWithCommand(command.c_str(), file);
    if (file.empty()) FileUtils::ResolvePathEx(command.c_str(), file, false);
    return file;
  }
  void ExamineFile(const std::string& path) override {
    if (Utils() == nullptr) return;
    DWORD threatId = 0;
    std::int32_t optionalScan = 0;
    Utils()->ScanLoadPointFile(path, scanner_, threatId, optionalScan);
  }

 private:
  ScanningUtils* Utils() const { return scanner_->scanningUtils; }
  SystemData* Data() const { return Utils() != nullptr && Utils()->utils != nullptr ? Utils()->utils->pSD : nullptr; }
  // A source without a key: the collectors test each load point's file themselves.
  FileTrace Source() const {
    FileTrace source;
    source.scanner = scanner_;
    return source;
  }
  Scanner* scanner_;
};

}  // namespace

FileScanner::FileScanner() { ResetOwn(); }

FileScanner::~FileScanner() {
  if (commonTactics_) commonTactics_->Dispose();
}

void FileScanner::ResetOwn() {
  stageEntry_ = nullptr;
  allLocalDrives = knownFileTypes = scanArchives = commonTactics = recursive = false;
  fileNameAndCRC8 = noCRC8 = systemDriveFallback = excludeRemovable = bootRecord = false;
  countedMembers_.clear();
}

void FileScanner::ResetState() {
  Scanner::ResetState();
  ResetOwn();
}

bool FileScanner::Create() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  try {
    if (!Scanner::Create()) return false;
    tacticsServices_ = std::make_unique<TacticsServices>(this);
    commonTactics_ = std::make_unique<ScanCommonTactics>();
    if (!commonTactics_->Create(this, tacticsServices_.get())) {
      trace.LogError("%s: Failed to create scan common tactics pointer\n", name);
      commonTactics_.reset();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: Failed to create scan common tactics pointer\n", name);
    return false;
  } catch (...) {
    trace.LogError("%s: Caught exception\n", name);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool FileScanner::Dispose() {
  if (commonTactics_) commonTactics_->Dispose();
  commonTactics_.reset();
  tacticsServices_.reset();
  return Scanner::Dispose();
}

std::int32_t FileScanner::Scan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!ScanInputsSet(trace, name)) return kScanFailed;
  scanning = true;
  stageEntry_ = GetScanStageEntry();
  filesRead_ = std::make_unique<FilesRead>();
  scanningUtils->filesRead = filesRead_.get();
  auto read = [this](QdfwScanOption option) {
    bool value = false;
    options->GetOption(option, &value);
    return value;
  };
  allLocalDrives = read(QDFW_SCAN_ALL_LOCAL_DRIVES);
  commonTactics = read(QDFW_SCAN_COMMON_TACTICS);
  knownFileTypes = read(QDFW_SCAN_KNOWN_FILE_TYPES);
  scanArchives = read(QDFW_SCAN_ARCHIVES);
  recursive = read(QDFW_RECURSIVE_FILE_SCAN);
  fileNameAndCRC8 = read(QDFW_USE_FILE_NAME_AND_CRC8);
  noCRC8 = read(QDFW_DONT_CALC_CRC8);
  systemDriveFallback = read(QDFW_SCAN_SYSTEM_DRIVE);
  excludeRemovable = read(QDFW_EXCLUDE_REMOVABLE_DRIVES);
  bootRecord = read(QDFW_SCAN_MBR);
  rootkitEngineInUse = read(QDFW_SCAN_ROOTKITS);
  trace.LogMessage("%s: Starting file scan", name);
  stage = QDFW_STAGE_FILES;

  if (rootkitEngineInUse) rootkitEngineInUse = InitScanRootkitEngine();

  bool stageTold = false;
  auto tellStage = [&] {
    if (stageTold) return;
    stageTold = true;
    if (stageEntry_ != nullptr) {
      void* owner = static_cast<void*>(options->GetOwner());
      stageEntry_(owner, QDFW_STAGE_FILES);
    }
  };

  std::int32_t result = kScanSuccess;
  if (bootRecord) {
    tellStage();
    result = ScanMBR();
  }
  if (result == kScanSuccess && commonTactics && commonTactics_) {
    tellStage();
    result = commonTactics_->DoScanCommonTactics();
  }
  if (result == kScanSuccess) {
    if (!options->IncludedPaths().empty()) {
      tellStage();
      result = DoOnlyUserSpecifiedPathsScan();
    } else if (allLocalDrives) {
      tellStage();
      result = DoFullDriveScan(excludeRemovable);
    } else if (systemDriveFallback) {
      tellStage();
      result = ScanFolder(SystemData::GetSystemDrive(), recursive, "*.*");
    }
  }
  if (result == kScanSuccess && commonTactics) result = DoScanMostCommonFoldersOrFiles();

  if (rootkitEngineInUse) ReleaseScanRootkitEngine();
  scanningUtils->filesRead = nullptr;
  filesRead_.reset();
  scanning = false;
  trace.LogMessage("%s: File scan complete; result = %s", name, GetScanResultName(result));
  return result;
}

std::int32_t FileScanner::DoOnlyUserSpecifiedPathsScan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  std::int32_t result = kScanSuccess;
  const std::vector<std::string> paths = options->PathsToScan();
  // Paths given that the scan could not look at: each is an engine error, and a scan that
  // could look at none of them has failed.
  std::size_t unreachable = 0;
  DWORD unreachableError = ERROR_SUCCESS;
  auto cannotScan = [&](int event, const std::string& path, DWORD error) {
    trace.LogWarning("%s: cannot scan <%s> errorCode<%d>", name, path, static_cast<int>(error));
    CommonTrace::GetInstance().SendEngineEvent(event, path.c_str(), static_cast<int>(error));
    ++unreachable;
    unreachableError = error;
  };
  for (const std::string& path : paths) {
    if (IsAborted()) {
      result = kScanAborted;
      break;
    }
    const DWORD attributes = platform::GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      cannotScan(kEventFileNotOpened, path, platform::GetLastError());
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link given as the root is not followed; one to nothing names nothing.
      std::uint64_t size = 0;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        cannotScan(kEventFolderNotListed, path, ERROR_STOPPED_ON_SYMLINK);
        continue;
      }
      if (!platform::GetFileSize(path, size)) {
        cannotScan(kEventFileNotOpened, path, ERROR_FILE_NOT_FOUND);
        continue;
      }
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      result = ScanFolder(path.c_str(), recursive, "*.*");
      continue;
    }
    if (IsExcludedPath(path)) continue;
    if (!DoFilePreScanActions(path.c_str(), nullptr, trace_kinds::kFile.kind)) continue;
    if (IsAborted()) {
      result = kScanAborted;
      break;
    }
    countedMembers_.clear();
    FileTrace fileTrace;
    QdfwCRC8 crc{};
    DWORD threatId = 0;
    if (scanningUtils->IsFileThreat({.path = path.c_str(),
                                     .callback = &FileScanner::LurcaDispositionArchiveObjectCb,
                                     .callbackContext = this,
                                     .crc8 = &crc},
                                    &threatId, &fileTrace) &&
        threatId != 0) {
      threatSink->AddThreatTrace(threatId, fileTrace, this);
    }
  }
  if (result == kScanSuccess && unreachable != 0 && unreachable == paths.size()) {
    trace.LogError("%s: none of the paths given could be scanned", name);
    platform::SetLastError(unreachableError);
    result = kScanFailed;
  }
  return result;
}

std::int32_t FileScanner::DoFullDriveScan(bool excludeRemovableDrives) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  std::list<std::string> drives;
  if (SysInfoUtils::GetAllLogicalDrives(drives, excludeRemovableDrives) != 0 || drives.empty()) {
    trace.LogError("%s: Failed to get list of all drives", name);
    return kScanSuccess;
  }
  std::int32_t result = kScanSuccess;
  for (const std::string& drive : drives) {
    result = ScanFolder(drive.c_str(), true, "*.*");
    if (result == kScanAborted) return kScanAborted;
  }
  return result;
}

bool FileScanner::IsExcludedPath(const std::string& path) const {
  if (options == nullptr || options->ExcludedPaths().empty()) return false;
  std::string upper = platform::ToUpperAscii(path);
  while (upper.size() > 3 && upper.back() == '\\') upper.pop_back();
  for (const std::string& excluded : options->ExcludedPaths()) {
    if (excluded == upper) return true;
  }
  return false;
}

void FileScanner::RecordFolderTrace(const std::string& path, DWORD threatId, std::int16_t secondResult, bool hidden) {
  FolderTrace folder;
  folder.Init(path.c_str());
  folder.hidden = hidden;
  folder.optionalScan = secondResult;
  folder.threatId = threatId;
  threatSink->AddThreatTrace(threatId, folder, this);
}

FileScanner::FolderVerdict FileScanner::CheckFolderItself(const std::string& path, bool hidden) {
  DWORD threatId = 0;
  std::int16_t secondResult = 0;
  bool knownGood = false;
  if (!scanningUtils->QueryFolderPathThreatId(path.c_str(), &threatId, &secondResult, &knownGood) || threatId == 0)
    return knownGood ? FolderVerdict::kKnownGood : FolderVerdict::kNone;
  RecordFolderTrace(path, threatId, secondResult, hidden);
  return FolderVerdict::kThreat;
}

std::int32_t FileScanner::ScanFolder(const char* path, bool walkRecursively, const char* pattern) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (path == nullptr || pattern == nullptr) {
    trace.LogError("%s: NULL value of folder path=%X or pattern=%X", name, static_cast<const void*>(path),
                   static_cast<const void*>(pattern));
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return kScanFailed;
  }
  // A folder the user excluded is not entered, whether it is a walked entry or a path given.
  if (IsExcludedPath(path)) {
    trace.LogMessage("%s: Skipping excluded dir<%s>\n", name, path);
    return kScanSuccess;
  }
  // The folder itself is scanned too, as each folder below it is.
  CountAndReport(trace_kinds::kFolder.kind, path);
  if (IsAborted()) return kScanAborted;
  if (CheckFolderItself(path, false) != FolderVerdict::kNone) return kScanSuccess;

  std::int32_t result = kScanSuccess;
  if (rootkitEngineInUse) {
    result = ScanRootkitFiles(path, walkRecursively);
  } else if (FileUtils* finder = WalkFinder()) {
    if (walkRecursively) {
      if (!finder->RecursiveFindFile(path, {.pattern = pattern,
                                            .callback = &FileScanner::ScannedFileCallback,
                                            .backupRead = WalkBackupRead(),
                                            .backupSeek = WalkBackupSeek(),
                                            .context = this})) {
        trace.LogWarning("%s: RecursiveFindFile failed. LastError<%ld>!", name, platform::GetLastError());
        result = kScanFailed;
      }
    } else if (!finder->NonRecursiveFindFile(path, {.pattern = pattern,
                                                    .callback = &FileScanner::ScannedFileCallback,
                                                    .backupRead = WalkBackupRead(),
                                                    .backupSeek = WalkBackupSeek(),
                                                    .context = this}) &&
               !IsAborted()) {
      trace.LogWarning("%s: NonRecursiveFindFile failed. LastError<%ld>!", name, platform::GetLastError());
      result = kScanFailed;
    }
  } else {
    result = kScanFailed;
  }
  if (IsAborted()) result = kScanAborted;
  if (result == kScanAborted) trace.LogWarning("%s: Scanning aborted!", name);
  if (result == kScanFailed) trace.LogError("%s: Scanning failed!", name);
  return result;
}

int FileScanner::ScannedFileCallback(void* context, const char* folder, WIN32_FIND_DATA* findData, int isStream,
                                     int* /*userData*/) {
  auto* scanner = static_cast<FileScanner*>(context);
  if (!WalkMayGoOn(scanner, HW_LOG_NAME)) return kWalkStop;
  return scanner->ScanFile({.folder = folder, .findData = findData, .isStream = isStream != 0});
}

void FileScanner::CountAndReport(std::uint32_t traceType, const std::string& item) {
  if (scannerStats == nullptr) {
    ReportScannedItem(traceType, item, 0, 0);
    return;
  }
  const std::size_t counter = CounterOf(traceType);
  scannerStats->IncTracesScanned(counter);
  ReportScannedItem(traceType, item, scannerStats->GetTracesScanned(counter), scannerStats->GetTracesFound(counter));
}

int FileScanner::ScanFile(const WalkedEntry& entry) {
  const char* name = HW_LOG_NAME;
  const char* const folder = entry.folder;
  const WIN32_FIND_DATA* const findData = entry.findData;
  const bool isStream = entry.isStream;
  const bool hidden = entry.hidden;
  if (!WalkEntrySet(name, folder, findData)) return kWalkStop;
  int outcome = kWalkGoOn;
  const bool isFolder = (findData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The listed folder itself (an entry without a name) was checked before its listing.
  if (findData->cFileName.empty()) return outcome;

  std::string path = folder;
  const bool streamName = !findData->cFileName.empty() && findData->cFileName.front() == ':';
  if (!streamName && (path.empty() || path.back() != '\\')) path += '\\';
  path += findData->cFileName;

  // The entry's own path: an excluded folder is not entered and an excluded file not read.
  if (!isStream && IsExcludedPath(path)) {
    ScopeTrace trace(name);
    if (isFolder) {
      trace.LogMessage("%s: Skipping excluded dir<%s>\n", name, path);
      outcome = kWalkSkip;
    } else {
      trace.LogDebug("%s: Skipping excluded file<%s>\n", name, path);
    }
    return outcome;
  }

  // A link to a folder is never entered, so it is no folder this scan looked at: it is
  // listed as passed over, so that what lies behind it is not taken for scanned.
  if (isFolder && !isStream && (findData->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ScopeTrace(name).LogMessage("%s: passing over <%s>: link to a folder, not followed\n", name, path);
    CommonTrace::GetInstance().SendEngineEvent(QDFW_EVENT_SKIPPED_LINK, path.c_str(),
                                               static_cast<int>(ERROR_STOPPED_ON_SYMLINK));
    return kWalkSkip;
  }
  if (isFolder && !isStream) {
    CountAndReport(trace_kinds::kFolder.kind, path);
    if (IsAborted()) {
      return kWalkStop;
    }
    if (CheckFolderItself(path, hidden) != FolderVerdict::kNone) outcome = kWalkSkip;
    return outcome;
  }

  // A file met before under another name (a link to it, another hard link) was read then:
  // its verdict comes again below, but it is counted once.
  const bool metBefore = !isStream && filesRead_ != nullptr && findData->hostFileIndex != 0 &&
                         filesRead_->files.count({findData->hostVolume, findData->hostFileIndex}) != 0;
  if (!metBefore && !DoFilePreScanActions(path.c_str(), findData->cFileName.c_str(), trace_kinds::kFile.kind))
    return outcome;
  if (IsAborted()) {
    return kWalkStop;
  }
  countedMembers_.clear();
  FileTrace fileTrace;
  QdfwCRC8 crc{};
  DWORD threatId = 0;
  const std::uint64_t length = (static_cast<std::uint64_t>(findData->nFileSizeHigh) << 32) | findData->nFileSizeLow;
  bool threat = false;
  bool readRaw = false;  // the rootkit engine judged the file's bytes
  if (rootkitEngineInUse && findData->nFileSizeHigh == 0 && length != 0 &&
      length >= static_cast<std::uint64_t>(options->minCheckFileLen) &&
      length <= static_cast<std::uint64_t>(options->maxCheckFileLen) && scanningUtils->utils != nullptr) {
    DetectionResult detection;
    detection.crc8 = &crc;
    std::int16_t secondResult = 0;
    RootkitObject object;
    object.entry = reEntry;
    object.reHandle = reHandle;
    object.path = path.c_str();
    object.minSize = static_cast<DWORD>(options->minCheckFileLen);
    object.maxSize = static_cast<DWORD>(options->maxCheckFileLen);
    threat = scanningUtils->utils->IsRootkitThreat(object, &detection, &secondResult) && detection.threatId != 0;
    readRaw = threat || detection.coreResult != LURCA_RC_NO_OPERATION;
    if (threat) {
      threatId = detection.threatId;
      fileTrace.key = path;
      fileTrace.crc8 = crc;
      fileTrace.fileSize = static_cast<std::int64_t>(length);
      fileTrace.hidden = hidden;
      fileTrace.threatId = threatId;
      fileTrace.optionalScan = 0;
      fileTrace.isFileInfector = detection.isFileInfector;
      fileTrace.detectionType = static_cast<std::uint32_t>(detection.detectionType);
    }
  }
  // The rootkit engine's read sees only the raw bytes: without a threat there, a file the
  // system shows still gets the ordinary check, which opens containers and reports what it
  // cannot read. One hidden from the system can be judged by its raw bytes alone.
  if (!threat && !(readRaw && hidden)) {
    threat = scanningUtils->IsFileThreat({.path = path.c_str(),
                                          .folder = folder,
                                          .findData = findData,
                                          .callback = &FileScanner::LurcaDispositionArchiveObjectCb,
                                          .callbackContext = this,
                                          .crc8 = &crc},
                                         &threatId, &fileTrace) &&
             threatId != 0;
  }
  if (threat) {
    fileTrace.isFolderADS = isFolder;
    if (hidden) fileTrace.hidden = true;
    threatSink->AddThreatTrace(threatId, fileTrace, this);
  }
  return outcome;
}

bool FileScanner::DoFilePreScanActions(const char* path, const char* /*name*/, std::uint32_t traceType) {
  if (path == nullptr || *path == '\0') {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: filePath is NULL or empty", "FileScanner::DoFilePreScanActions");
    return false;
  }
  CountAndReport(traceType, path);
  return true;
}

std::int32_t FileScanner::DoScanMostCommonFoldersOrFiles() {
  if (allLocalDrives) return kScanSuccess;
  return ScanKnownFolders();
}

std::int32_t FileScanner::ScanKnownFolders() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  LurcaInterface* lurca = GetLurcaInterface();
  const bool walked = lurca != nullptr && lurca->WalkLinesInFile(kKnownFoldersFile, &FolderWalkThruCallback, this);
  if (!walked) trace.LogError("%s: Folder walk through failed\n", name);
  if (IsAborted()) return kScanAborted;
  return walked ? kScanSuccess : kScanFailed;
}

bool FileScanner::FolderWalkThruCallback(std::string_view line, void* context) {
  const char* name = HW_LOG_NAME;
  auto* scanner = static_cast<FileScanner*>(context);
  if (!TakeListLine(name, scanner, line)) return false;
  return line.empty() || scanner->ScanFolderDef(line);
}

bool FileScanner::ScanFolderDef(std::string_view definition) {
  const char* name = HW_LOG_NAME;
  if (IsAborted()) {
    ScopeTrace trace(name);
    trace.LogMessage("%s: Scanning is aborted!\n", name);
    return false;
  }
  std::list<std::string> folders;
  const std::string text(definition);
  SystemData* data = scanningUtils != nullptr && scanningUtils->utils != nullptr ? scanningUtils->utils->pSD : nullptr;
  if (data != nullptr) {
    data->GetExpandedPaths(text.c_str(), folders);
  } else {
    folders.push_back(text);
  }
  for (const std::string& folder : folders) {
    CountAndReport(trace_kinds::kFolder.kind, folder);
    if (IsAborted()) return false;
    CheckFolder(folder);
    if (IsAborted()) {
      ScopeTrace trace(name);
      trace.LogMessage("%s: Scanning is aborted!\n", name);
      return false;
    }
  }
  return true;
}

bool FileScanner::CheckFolder(const std::string& folder) {
  const char* name = HW_LOG_NAME;
  if (!FileUtils::CheckFolderExists(folder.c_str())) return false;
  if (IsExcludedPath(folder)) return false;
  const FolderVerdict verdict = CheckFolderItself(folder, false);
  if (verdict == FolderVerdict::kThreat) return true;
  if (verdict == FolderVerdict::kKnownGood) return false;
  if (rootkitEngineInUse) {
    ScanRootkitFiles(folder.c_str(), false);
  } else if (FileUtils* finder = WalkFinder()) {
    if (!finder->NonRecursiveFindFile(folder.c_str(), {.pattern = "*.*",
                                                       .callback = &FileScanner::ScannedFileCallback,
                                                       .backupRead = WalkBackupRead(),
                                                       .backupSeek = WalkBackupSeek(),
                                                       .context = this}) &&
        !IsAborted()) {
      ScopeTrace trace(name);
      trace.LogWarning("%s: NonRecursiveFindFile failed. LastError<%ld>!", name, platform::GetLastError());
    }
  }
  return false;
}

std::int32_t FileScanner::ScanRootkitFiles(const char* folder, bool walkRecursively) {
  const char* name = HW_LOG_NAME;
  if (reEntry == nullptr || reHandle == 0 || folder == nullptr) return kScanSuccess;
  const std::u16string wide = platform::Utf8ToUtf16(folder);
  RootkitFileWalkRequest request{};
  request.one = 1;
  request.one2 = 1;
  request.recursive = walkRecursively ? 1 : 0;
  request.rootPath = wide.c_str();
  request.callback = &FileScanner::RootkitFileScanCallback;
  request.context = this;
  const int status = reEntry(reHandle, QDRE_CMD_FILE_WALK, &request, nullptr);
  if (status != 0) {
    ScopeTrace trace(name);
    trace.LogWarning("File scanning returned status=%d\n", status);
  }
  return status == 1 ? kScanAborted : kScanSuccess;
}

std::int32_t FileScanner::RootkitFileScanCallback(std::int32_t /*itemType*/, void* record, void* context) {
  auto* scanner = static_cast<FileScanner*>(context);
  auto* item = static_cast<RootkitFileItem*>(record);
  if (item == nullptr || scanner == nullptr) {
    ScopeTrace trace(HW_LOG_NAME);
    trace.LogError("%s: bad input", "FileScanner::RootkitFileScanCallback");
    return kWalkStop;
  }
  if (scanner->IsAborted()) return kWalkStop;
  WIN32_FIND_DATA findData;
  findData.dwFileAttributes = item->findData.attributes;
  findData.nFileSizeHigh = item->findData.sizeHigh;
  findData.nFileSizeLow = item->findData.sizeLow;
  findData.cFileName = Narrow(item->findData.fileName, 260);
  findData.cAlternateFileName = Narrow(item->findData.alternateFileName, 14);
  const std::string folder = Narrow(item->folder, kMaxPointedTextUnits);
  const int outcome = scanner->ScanFile(
      {.folder = folder.c_str(), .findData = &findData, .isStream = item->isStream != 0, .hidden = item->hidden != 0});
  return outcome == kWalkStop || outcome == kWalkSkip ? outcome : kWalkGoOn;
}

std::int32_t FileScanner::ScanMBR() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  int status = 0;
  if (rootkitEngineInUse && reEntry != nullptr && reHandle != 0) {
    RootkitCallbackRequest request{};
    request.one = 1;
    request.callback = &FileScanner::MBRScanCallback;
    request.context = this;
    status = reEntry(reHandle, QDRE_CMD_MBR_WALK, &request, nullptr);
  } else {
    constexpr const char* kDrive = "\\\\.\\PhysicalDrive0";
    platform::UniqueHandle drive(platform::CreateFile(kDrive, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      OPEN_EXISTING, 0));
    if (drive.get() == INVALID_HANDLE_VALUE) {
      trace.LogError("%s: could not open drive=<%s>, errorCode=<%d>", name, kDrive,
                     static_cast<int>(platform::GetLastError()));
      return kScanSuccess;
    }
    std::vector<std::uint8_t> sector(512);
    DWORD read = 0;
    if (!platform::ReadFile(drive.get(), sector.data(), 512, &read)) {
      trace.LogError("%s: could not read drive=<%s>, errorCode=<%d>", name, kDrive,
                     static_cast<int>(platform::GetLastError()));
      return kScanSuccess;
    }
    drive.reset();
    RootkitSectorRecord record{};
    record.dataLength = read;
    record.data = sector.data();
    status = MBRScanCallback(kMBRSector, &record, this);
  }
  if (status != 0) trace.LogWarning("%s: MBR scanning returned status=%d\n", name, status);
  return status == 1 ? kScanAborted : kScanSuccess;
}

std::int32_t FileScanner::MBRScanCallback(std::int32_t dataType, void* record, void* context) {
  const char* name = HW_LOG_NAME;
  auto* scanner = static_cast<FileScanner*>(context);
  if (record == nullptr || scanner == nullptr) {
    ScopeTrace trace(name);
    trace.LogError("%s: bad input", name);
    return 1;
  }
  if (dataType != kMBRSector && dataType != kMBRHook) {
    ScopeTrace trace(name);
    trace.LogError("%s: unknown data type=<%d>", name, dataType);
    return 0;
  }
  MBRTrace boot;
  boot.scanner = scanner;
  boot.key = dataType == kMBRSector ? "MBR" : "MBR hook";
  scanner->CountAndReport(trace_kinds::kMBR.kind, boot.key);
  if (scanner->IsAborted()) return 1;
  auto report = [&](DWORD threatId) {
    boot.threatId = threatId;
    scanner->threatSink->AddThreatTrace(threatId, boot, scanner);
  };
  if (dataType == kMBRHook) {
    if (static_cast<const RootkitBootHookRecord*>(record)->rootkitFlag != 0) report(kGenericMBRRootkitThreatId);
    return 0;
  }
  const auto* sector = static_cast<const RootkitSectorRecord*>(record);
  if (sector->rootkitFlag != 0) {
    const std::string file = Narrow(sector->rootkitModulePath, kMaxPointedTextUnits);
    if (file.empty()) {
      report(kGenericMBRRootkitThreatId);
    } else if (auto entity = LookupUserKnownPath(file.c_str(), false); entity && IsUserKnownGood(entity->knownType)) {
      // the user vouched for the file behind the boot code
    } else if (LurcaInterface* lurca = GetLurcaInterface(); lurca != nullptr && lurca->QueryWhiteList(file, nullptr)) {
      ScopeTrace trace(name);
      trace.LogDebug("%s: detected generic MBR rootkit but underlying file is whitelisted; threat will be ignored",
                     name);
    } else {
      report(kGenericMBRRootkitThreatId);
    }
    return 0;
  }
  if (sector->data == nullptr || sector->dataLength == 0 || scanner->scanningUtils == nullptr ||
      scanner->scanningUtils->utils == nullptr)
    return 0;
  DetectionResult detection;
  if (scanner->scanningUtils->utils->IsBufferThreat(&detection, 0, sector->data, sector->dataLength,
                                                    boot.key.c_str()) &&
      detection.threatId != 0) {
    boot.isFileInfector = detection.isFileInfector;
    report(detection.threatId);
  }
  return 0;
}

bool FileScanner::FirstSightOfMember(const std::string& memberPath) {
  return countedMembers_.insert(memberPath).second;
}

void FileScanner::RecordArchiveMember(LurcaObjectDescriptor* d, const std::string& memberPath,
                                      const std::string& scannedFile) {
  std::string member = memberPath;
  StringManipUtils::RemoveInvalidXMLChars(member);
  // The core's path of a member is "container|member"; the trace keeps what follows the
  // container.
  const std::size_t bar = member.find('|');
  if (bar != std::string::npos) member.erase(0, bar + 1);
  const std::int16_t archiveType = d->parent != nullptr ? d->parent->archiveType : d->archiveType;
  QdfwCRC8 signature{};
  signature.low = d->signatureLow;
  signature.high = d->signatureHigh;
  ArchiveFileTrace trace;
  trace.Init(scannedFile.c_str(), member.c_str(), archiveType, &signature, -1);
  trace.threatId = static_cast<std::uint32_t>(d->threatId);
  trace.isFileInfector = (d->flags & LURCA_DESC_FILE_INFECTOR) != 0;
  trace.detectionType = static_cast<std::uint32_t>(MapLurcaListType(d->listType));
  std::string md5;
  const std::string source = Narrow(d->fileName, kMaxPointedTextUnits);
  if (!source.empty() && FileUtils::GetFileMD5(source.c_str(), md5, nullptr)) trace.md5 = md5;
  threatSink->AddThreatTrace(trace.threatId, trace, this);
}

void FileScanner::LurcaDispositionArchiveObjectCb(int phase, LurcaObjectDescriptor* d) {
  const char* name = "LurcaDispositionArchiveObjectCb";
  if (d == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null object descriptor", name);
    return;
  }
  auto* context = static_cast<LurcaCallbackContext*>(d->context);
  if (context == nullptr || context->objectName.empty() || context->result == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null value of context=%X filePath=%X", name, static_cast<const void*>(context),
                                 context != nullptr ? static_cast<const void*>(context->objectName.c_str()) : nullptr);
    d->stop = 1;
    return;
  }
  auto* scanner = static_cast<FileScanner*>(context->callerValue);
  if (scanner == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null value of file scanner", name);
    d->stop = 1;
    return;
  }
  if (scanner->IsAborted()) {
    ScopeTrace(nullptr).LogMessage("%s: Scanning is aborted!", name);
    d->stop = 1;
    return;
  }
  // A member's path is made only at the phases that use it: the others come for every
  // member too.
  const std::string memberPath = context->tag == kContextArchive && (phase == LURCA_PHASE_VERDICT || phase == 6)
                                     ? Narrow(d->fullPath, kMaxPointedTextUnits)
                                     : std::string();
  // Counted at whichever phase names the member first, and only then.
  auto countMember = [&] {
    if (!memberPath.empty() && scanner->FirstSightOfMember(memberPath))
      scanner->DoFilePreScanActions(memberPath.c_str(), nullptr, trace_kinds::kArchiveFile.kind);
  };
  switch (phase) {
    case LURCA_PHASE_VERDICT: {
      // The engine events of broken containers, and the verdict of the file itself.
      LurcaDispositionObjectCb(LURCA_PHASE_VERDICT, d);
      countMember();
      if (context->tag == kContextArchive && d->disposition == LURCA_RC_KNOWN_BAD && d->threatId != 0 &&
          scanner->threatSink != nullptr)
        scanner->RecordArchiveMember(d, memberPath, context->objectName);
      d->stop = 0;
      break;
    }
    case LURCA_PHASE_CONTAINER:
      context->tag = kContextArchive;
      d->stop = 0;
      break;
    case 2: d->stop = 1; break;
    case LURCA_PHASE_SIGNATURE:
      if (context->tag == kContextDetection) LurcaDispositionObjectCb(LURCA_PHASE_SIGNATURE, d);
      break;
    case 6:
      countMember();
      d->stop = 0;
      break;
    default: break;
  }
}
