/*
 * Turns a path found by a scan into a file trace, finds the registry entries and shortcuts that
 * lead to it, and later quarantines the file and clears those references. Init fixes the path,
 * size, identity and digests, and CollectDerivatives then picks collectors by file type and passes
 * registry finds to the scanner's threat sink. Quarantine works from the same key and scan record:
 * it checks, removes references, stops running processes, and last hands the file to the file fix.
 * The XML methods carry a trace through a document, which keeps the size but not the scanned
 * object's identity.
 */
#include "engine/threat/FileTrace.h"

#include <array>
#include <list>

#include "engine/common/FileUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScanInterfaces.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/SpecialFolderRules.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// A document's file size: decimal digits only, within 63 bits.
bool ParseFileSize(const std::string& text, std::int64_t& size) {
  // Eighteen digits at most keep the sum below 10^18, well inside 63 bits, so the loop needs no
  // overflow check. Empty text is refused too.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // "409" goes 4, 40, 409. The caller's size is written only after every character has passed,
    // so a failed parse leaves it as it was.
    value = value * 10 + (c - '0');
  }
  size = value;
  return true;
}

constexpr const char* kSharedDllsKey = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\SHAREDDLLS";
constexpr const char* kModuleUsageKey = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\MODULEUSAGE";
constexpr const char* kRunKeyBase = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\";

bool AllUsersOf(Scanner* scanner) {
  // A missing link anywhere in the chain counts as "not all users", so callers need no null checks
  // of their own.
  return scanner != nullptr && scanner->scanningUtils != nullptr && scanner->scanningUtils->options != nullptr &&
         scanner->scanningUtils->options->GetAllUsers();
}

DuviroDigineUtils* UtilsOf(Scanner* scanner) {
  return scanner != nullptr && scanner->scanningUtils != nullptr ? scanner->scanningUtils->utils : nullptr;
}

// Stores the working registry trace, set to one location, as a derivative of the threat.
void RecordRegistryDerivative(const RegistryDerivatives& to, HKEY hive, const char* keyPath, const char* valueName,
                              std::int32_t valueType) {
  // Without a sink there is nowhere to store the find, so it is dropped without a message.
  if (to.scanner == nullptr || to.scanner->threatSink == nullptr) return;
  // One working trace serves every location: Init gives it the new key and value while its owner
  // and threat come from the CopyTraceInfo call in CollectDerivatives. A null valueName with type
  // -1 stands for the key itself.
  to.working.Init(hive, keyPath, valueName, valueType, nullptr);
  to.working.isDerived = true;
  to.scanner->threatSink->AddThreatTrace(to.threatId, to.working, to.scanner);
}

// What a load point row records: the key, a value of fixed name, or the value that the
// CLSID itself names.
enum class Records { Key, NamedValue, ClsidValue };

// One registry place where a COM class can be hooked in. clsidSubKey decides which key is opened
// and records decides what is stored from it; the two are independent.
struct ClsidLocation {
  HKEY hive;
  const char* key;
  bool clsidSubKey;  // the CLSID names a sub-key of key
  Records records;
  const char* valueName;  // for Records::NamedValue
};

// For a class {X}, the first row records the key ...\BROWSER HELPER OBJECTS\{X} itself. The
// TOOLBAR row opens TOOLBAR and records the value named {X}, and an EXTENSIONS row opens
// ...\EXTENSIONS\{X} and records its value CLSID or BANDCLSID.
const ClsidLocation kClsidLocations[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\BROWSER HELPER OBJECTS", true,
     Records::Key, nullptr},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", true, Records::NamedValue, "CLSID"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", true, Records::NamedValue, "BANDCLSID"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", true, Records::NamedValue, "CLSID"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", true, Records::NamedValue, "BANDCLSID"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR", false, Records::ClsidValue, nullptr},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXPLORER BARS", true, Records::Key, nullptr},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR\\SHELLBROWSER", false, Records::ClsidValue,
     nullptr},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR\\WEBBROWSER", false, Records::ClsidValue,
     nullptr},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\URLSEARCHHOOKS", false, Records::ClsidValue, nullptr},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\CODE STORE DATABASE\\DISTRIBUTION UNITS", true, Records::Key, nullptr},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\SHELLEXECUTEHOOKS", false,
     Records::ClsidValue, nullptr},
};

}  // namespace

// The base constructor has set its own defaults: only this class's are left.
FileTrace::FileTrace() : isFolderADS(false), fileSize(-1) {}

void FileTrace::SetDefaults() {
  Trace::SetDefaults();
  isFolderADS = false;
  isFileInfector = false;
  // -1 means the size is not known; zero is a real size. Init measures the file only while this is
  // negative, and the XML writer leaves a negative size out.
  fileSize = -1;
  scanned = ScannedFile{};
}

// Copies what identifies the file and how it was detected. The hidden flag is left out, so a
// caller that wants it must copy it, as Clone does.
void FileTrace::CopyFileIdentity(FileTrace& copy) const {
  copy.key = key;
  copy.data = data;
  copy.isFolderADS = isFolderADS;
  copy.fileSize = fileSize;
  copy.scanned = scanned;
  copy.isFileInfector = isFileInfector;
  copy.crc8 = crc8;
  copy.md5 = md5;
  copy.detectionType = detectionType;
}

void FileTrace::TakeScanRecord(const Trace& found) {
  // The base part is taken from any kind of trace; the file fields follow only when the other
  // trace is a file trace as well, otherwise this trace keeps its own.
  Trace::TakeScanRecord(found);
  // A document read back knows only a size; the scan knew the object itself.
  if (const auto* file = dynamic_cast<const FileTrace*>(&found)) {
    isFolderADS = file->isFolderADS;
    fileSize = file->fileSize;
    scanned = file->scanned;
  }
}

std::unique_ptr<Trace> FileTrace::Clone() const {
  return CloneAs<FileTrace>("FileTrace::Clone", "FileTrace", [this](FileTrace& copy) {
    CopyFileIdentity(copy);
    copy.hidden = hidden;
  });
}

void FileTrace::Init(const char* path, const FileTraceInit& with) {
  const auto& [crc, fileLength, isHidden, computeMD5] = with;
  // A null path is treated as an empty one, so everything below can work on a valid string.
  if (path == nullptr) path = "";
  key = path;
  // The key becomes the long full path only if that path leads to an existing file; otherwise the
  // text is kept as given. A hidden file skips this, since the ordinary file calls may not show
  // it.
  if (!isHidden) {
    std::string full;
    if (FileUtils::GetFullPath(path, full, kNameFormLong) && !full.empty() && FileUtils::CheckFileExistsStr(full)) {
      key = full;
    }
  }
  // A length given by the caller wins, zero included. The disk is asked only when no size is known
  // yet and the file can be seen.
  if (fileLength >= 0) fileSize = fileLength;
  if (fileSize < 0 && FileUtils::CheckFileExistsStr(key)) {
    DWORD error = 0;
    fileSize = static_cast<std::int64_t>(FileUtils::GetFileLength(key.c_str(), &error));
  }
  hidden = isHidden;
  // What the cleaner must find at the path again; a link or a missing file gives nothing.
  scanned = ScannedFile{};
  // Identity and size come from the same query, so the two describe one object. For a hidden file
  // the record stays empty.
  if (!isHidden && platform::GetPathIdentity(key, scanned.object, scanned.folder)) {
    scanned.size = static_cast<std::int64_t>(scanned.object.size);
  }
  if (crc != nullptr) {
    crc8 = *crc;
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 0; i < 4; ++i) {
      // The bytes are laid out lowest first, low word before high word, whatever the machine's own
      // order. A low word of 0x04030201 gives 01 02 03 04 in the first four places, and the high
      // word fills the last four.
      bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc->low >> (8 * i));
      bytes[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(crc->high >> (8 * i));
    }
    StringManipUtils::HexEncode(bytes.data(), bytes.size(), data);
  }
  // Archive file traces get no digest even when the caller asks for one.
  if (computeMD5 && GetTraceType() != trace_kinds::kArchiveFile.kind) {
    int error = 0;
    // A file that cannot be read is traced without a digest.
    if (!FileUtils::GetFileMD5(key.c_str(), md5, &error)) md5.clear();
  }
  // Looks for a stream attached to a folder. In "C:\dir:s" the last colon is at 6 and "C:\dir" is
  // a folder, so the flag is set. In "C:\dir\a.exe" the only colon is at 1, the drive's, and the
  // lower bound of 2 rejects it. For "C:\a.txt:s" the part before the colon is a file, so the flag
  // stays as it was.
  const std::size_t colon = key.rfind(':');
  if (colon != std::string::npos && colon >= 2 && FileUtils::CheckFolderExists(key.substr(0, colon).c_str())) {
    isFolderADS = true;
  }
}

// ---------------------------------------------------------------------------------------
// Places never cleaned

bool FileTrace::IsFalsePositive(DuviroDigineUtils* utils) { return IsFalsePositive(key.c_str(), utils, &fileSize); }

// True means the path must be left alone. The size argument plays no part in the answer, and an
// empty path or null utils is logged and answered with false.
bool FileTrace::IsFalsePositive(const char* path, DuviroDigineUtils* utils, const std::int64_t* /*fileSize*/) {
  const char* const kName = HW_LOG_NAME;
  if (path == nullptr || *path == '\0' || utils == nullptr) {
    ScopeTrace(kName).LogError("%s: pTEU is NULL or bad file path!", kName);
    return false;
  }
  // The names compared below are in capitals, so the path is raised once to make the match
  // independent of case.
  const std::string upper = platform::ToUpperAscii(path);
  const char* drive = SystemData::GetSystemDrive();
  // Falls back to C: when the system drive cannot be told.
  const std::string systemDrive = drive != nullptr && *drive != '\0' ? platform::ToUpperAscii(drive) : "C:";
  // Only the system drive's start-up files are the system's own; the same names elsewhere
  // are ordinary files.
  if (upper == systemDrive + "\\WINDOWS\\WININIT.INI" || upper == systemDrive + "\\AUTOEXEC.BAT") return true;
  // These two folders are found through the system data, so without it their rules are passed over
  // while the others still apply.
  if (utils->pSD != nullptr) {
    if (folder_rules::StartsWithTokenFolder(*utils->pSD, "%WINDOWS%", "\\LASTGOOD\\INF", upper)) return true;
    if (folder_rules::StartsWithTokenFolder(*utils->pSD, "%SYSTEM%", "\\CATROOT", upper)) return true;
  }
  // Compares only the start of the path, so files at any depth below this folder match.
  const std::string volumeInfo = systemDrive + "\\SYSTEM VOLUME INFORMATION";
  return upper.compare(0, volumeInfo.size(), volumeInfo) == 0;
}

// ---------------------------------------------------------------------------------------
// Derivatives

void FileTrace::CollectDerivatives(std::uint32_t threatIdIn, Scanner* scannerIn) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (key.empty()) return;
  // The system's own files are referred to from many legitimate places; collecting those as
  // derivatives would mark them for cleaning.
  if (DuviroDigineUtils::IsSfcProtectedFile(key.c_str())) {
    log.LogMessage("%s: file=<%s> is protected by the operating system; don't perform derivative collection", kName,
                   key);
    return;
  }
  // Every collector stores under this trace's owner and threat.
  scanner = scannerIn;
  threatId = threatIdIn;
  // Made after scanner and threatId are set, so the information copied from this trace is that of
  // the current call.
  RegistryTrace working;
  working.CopyTraceInfo(this);
  int type = kFileTypeOther;
  // When the type cannot be read the file counts as "other", and none of the collectors below
  // runs.
  if (!FileUtils::GetFileType(key.c_str(), type)) type = kFileTypeOther;
  if (type == kFileTypeDll) CollectComDerivatives({.threatId = threatIdIn, .scanner = scannerIn, .working = working});
  if (type == kFileTypeExe || type == kFileTypeDll) CollectRunDerivatives(scannerIn);
  if (type == kFileTypeExe) CollectShortcutDerivatives(scannerIn);
  ScanningUtils* scanning = scannerIn != nullptr ? scannerIn->scanningUtils : nullptr;
  if (type == kFileTypeDll && scanning != nullptr) scanning->CollectWinlogonNotifyTraces(this);
  // Service keys are collected only for .sys files, and only when the rootkit engine is present
  // with both its handle and its entry point.
  if (type == kFileTypeSys && scanning != nullptr && scannerIn->reHandle != 0 && scannerIn->reEntry != nullptr) {
    scanning->CollectServiceRegKeys(scannerIn->reHandle, scannerIn->reEntry, this);
  }
}

void FileTrace::CollectComDerivatives(const RegistryDerivatives& to) {
  const bool allUsers = AllUsersOf(to.scanner);
  std::list<std::string> clsids;
  // Works backwards from the file: finds the classes whose in-process server is this DLL. Each one
  // is then followed to its class key, its ProgIDs, the protocol filters and the load points in
  // the table.
  RegistryUtils::FindCLSIDsByInprocServer(key.c_str(), clsids, allUsers);
  for (const std::string& clsid : clsids) {
    const std::string machineClass = "SOFTWARE\\CLASSES\\CLSID\\" + clsid;
    if (RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, machineClass.c_str())) {
      RecordRegistryDerivative(to, HKEY_LOCAL_MACHINE, machineClass.c_str(), nullptr, -1);
    }
    // The ProgID is the default value of this sub-key. The lookup is widened to other users' hives
    // only when the scan covers all users.
    RegUserKeys progIdKeys;
    progIdKeys.Init(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\PROGID").c_str(),
                    {.allUsers = allUsers, .onlyExisting = true});
    for (const auto& [location, hive] : progIdKeys.keys) {
      std::string progId;
      // A name without a dot is skipped. "Vendor.Object.1" goes on, while a plain word, which
      // could name a general class key, is never recorded.
      if (!RegistryUtils::RegistryKeyExists(hive, location.c_str()) ||
          !RegistryUtils::GetStringValueEx(hive, location.c_str(), nullptr, progId) ||
          progId.find('.') == std::string::npos) {
        continue;
      }
      if (RegistryUtils::RegistryKeyExists(hive, progId.c_str())) {
        RecordRegistryDerivative(to, hive, progId.c_str(), nullptr, -1);
      }
      // The same ProgID is also looked up under the machine's classes, because HKEY_CLASSES_ROOT
      // is a merged view and the entry may have to be removed from the machine hive itself.
      const std::string machineProgId = "SOFTWARE\\CLASSES\\" + progId;
      if (RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, machineProgId.c_str())) {
        RecordRegistryDerivative(to, HKEY_LOCAL_MACHINE, machineProgId.c_str(), nullptr, -1);
      }
    }
    CollectProtocolFilterTraces(to, HKEY_LOCAL_MACHINE, "SOFTWARE\\CLASSES\\PROTOCOLS\\FILTER", clsid.c_str());
    CollectProtocolFilterTraces(to, HKEY_CLASSES_ROOT, "PROTOCOLS\\FILTER", clsid.c_str());
    for (const ClsidLocation& row : kClsidLocations) {
      // Turns the row into the convention of CollectClsidLocationTraces: null records the key, any
      // other name records that value.
      const char* valueName = row.records == Records::Key          ? nullptr
                              : row.records == Records::ClsidValue ? clsid.c_str()
                                                                   : row.valueName;
      CollectClsidLocationTraces(to, row.hive, row.key, row.clsidSubKey ? clsid.c_str() : nullptr, valueName);
    }
  }
}

void FileTrace::CollectRunDerivatives(Scanner* scannerIn) {
  ScanningUtils* scanning = scannerIn != nullptr ? scannerIn->scanningUtils : nullptr;
  if (scanning == nullptr) return;
  const std::string base = kRunKeyBase;
  // The autostart keys read through the ordinary registry calls, for the machine and for the
  // current user.
  const struct {
    HKEY hive;
    const char* name;
  } runKeys[] = {
      {HKEY_LOCAL_MACHINE, "RUN"},
      {HKEY_LOCAL_MACHINE, "RUNONCE"},
      {HKEY_LOCAL_MACHINE, "RUNONCEEX"},
      {HKEY_CURRENT_USER, "RUN"},
      {HKEY_CURRENT_USER, "RUNONCE"},
      {HKEY_CURRENT_USER, "RUNONCEEX"},
      {HKEY_LOCAL_MACHINE, "RUNSERVICESONCE"},
      {HKEY_LOCAL_MACHINE, "RUNSERVICES"},
      {HKEY_CURRENT_USER, "RUNSERVICES"},
  };
  for (const auto& run : runKeys) scanning->CollectRunEntryTraces(run.hive, this, (base + run.name).c_str());
  // Past this point the keys are read again through the rootkit engine, which can show entries
  // hidden from the first pass; without the engine the first pass is the whole result.
  if (scannerIn->reHandle == 0 || scannerIn->reEntry == nullptr) return;
  const struct {
    HKEY hive;
    const char* name;
  } hiddenRunKeys[] = {
      {HKEY_LOCAL_MACHINE, "RUN"},
      {HKEY_LOCAL_MACHINE, "RUNONCE"},
      {HKEY_LOCAL_MACHINE, "RUNONCEEX"},
      {HKEY_CURRENT_USER, "RUN"},
  };
  for (const auto& run : hiddenRunKeys) {
    scanning->CollectRERunEntryTraces(scannerIn->reHandle, scannerIn->reEntry, run.hive, this,
                                      (base + run.name).c_str());
  }
}

void FileTrace::CollectShortcutDerivatives(Scanner* scannerIn) {
  ScanningUtils* scanning = scannerIn != nullptr ? scannerIn->scanningUtils : nullptr;
  DuviroDigineUtils* utils = UtilsOf(scannerIn);
  if (scanning == nullptr || utils == nullptr || utils->pSD == nullptr) return;
  SystemData& sd = *utils->pSD;
  scanning->CollectShortcutFileTraces(sd.GetSpecialFolder("%COMMMON_ALTSTARTUP%"), this);
  // Each of these tokens can stand for several folders, so the whole list is searched. The folder
  // path is the first part of each entry.
  for (const char* token : {"%STARTMENU%", "%DESKTOPDIRECTORY%"}) {
    SystemData::TextSet folders;
    sd.GetSpecialFolderList(token, folders);
    for (const auto& entry : folders) scanning->CollectShortcutFileTraces(entry.first.c_str(), this);
  }
}

void FileTrace::CollectClsidLocationTraces(const RegistryDerivatives& to, HKEY hive, const char* keyPath,
                                           const char* subKey, const char* valueName) {
  if (keyPath == nullptr) return;
  std::string location = keyPath;
  // A null subKey means the location is keyPath itself; otherwise the class's own sub-key is
  // opened.
  if (subKey != nullptr) {
    location += '\\';
    location += subKey;
  }
  RegUserKeys locations;
  // One location may grow into several, one for each hive that has it, and each is tested and
  // recorded separately.
  locations.Init(hive, location.c_str(), {.allUsers = AllUsersOf(to.scanner), .onlyExisting = true});
  for (const auto& [locationKey, locationHive] : locations.keys) {
    if (valueName == nullptr) {
      if (RegistryUtils::RegistryKeyExists(locationHive, locationKey.c_str())) {
        RecordRegistryDerivative(to, locationHive, locationKey.c_str(), nullptr, -1);
      }
      continue;
    }
    // The type found in the registry is stored with the value, unlike a key, which is stored with
    // -1.
    DWORD type = REG_NONE;
    if (RegistryUtils::RegistryValueNameExists(locationHive, locationKey.c_str(), valueName, &type)) {
      RecordRegistryDerivative(to, locationHive, locationKey.c_str(), valueName, static_cast<std::int32_t>(type));
    }
  }
}

void FileTrace::CollectProtocolFilterTraces(const RegistryDerivatives& to, HKEY hive, const char* keyPath,
                                            const char* clsid) {
  if (keyPath == nullptr || clsid == nullptr) return;
  RegUserKeys locations;
  locations.Init(hive, keyPath, {.allUsers = AllUsersOf(to.scanner), .onlyExisting = true});
  for (const auto& [locationKey, locationHive] : locations.keys) {
    std::list<std::string> filters;
    // Each sub-key is one filter, such as "text/html", and names its handler in a CLSID value.
    // When that is our class, the whole filter key is recorded, not just the value.
    RegistryUtils::EnumRegSubKeys(locationHive, locationKey.c_str(), filters);
    for (const std::string& filter : filters) {
      const std::string filterKey = locationKey + "\\" + filter;
      std::string filterClsid;
      // CLSID text may differ in letter case between registry entries, so the comparison ignores
      // it.
      if (RegistryUtils::GetStringValueEx(locationHive, filterKey.c_str(), "CLSID", filterClsid) &&
          platform::EqualsNoCase(filterClsid, clsid)) {
        RecordRegistryDerivative(to, locationHive, filterKey.c_str(), nullptr, -1);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Cleaning

int FileTrace::Quarantine() { return QuarantineAsType(GetTraceType()); }

int FileTrace::QuarantineAsType(std::uint32_t kind) {
  // Gathers the trace's fields into the form the file fix takes. The kind is passed in, so a
  // caller can have the file handled as another type than the trace's own.
  FileFixSubject subject{.kind = kind,
                         .folderStream = isFolderADS,
                         .fileInfector = isFileInfector,
                         .hidden = hidden,
                         .crc8Low = crc8.low,
                         .crc8High = crc8.high,
                         .md5 = md5,
                         .detectionType = detectionType};
  const int result = Quarantine(key.c_str(), cleaningContext, subject, &scanned);
  // The subject goes by reference and may come back with this flag changed, so it is copied back
  // into the trace.
  isFileInfector = subject.fileInfector;
  return result;
}

namespace {

// Ends the processes that run the file: through the rootkit engine for a hidden file, else
// each with its family as far as KillProcessCallback approves.
void StopProcessesRunning(const char* path, bool isHidden, CleaningUtils& cleaning, ScopeTrace& log,
                          const char* kName) {
  DuviroDigineUtils* utils = cleaning.utils;
  std::list<DWORD> ids;
  // The engine route needs both handle and entry point; a hidden file without them is handled
  // through the ordinary process calls.
  const bool throughEngine = isHidden && cleaning.reHandle != 0 && cleaning.reEntry != nullptr;
  if (throughEngine) {
    // This search is a method of utils, so when that is null the list stays empty and nothing is
    // ended.
    if (utils != nullptr) utils->REFindProcessIDByExePath(cleaning.reHandle, cleaning.reEntry, path, ids);
  } else {
    ProcessUtils::FindProcessIDByExePath(path, ids, false);
  }
  for (DWORD id : ids) {
    if (throughEngine) {
      log.LogMessage("%s: terminating hidden process with pid=%d, exepath=%s", kName, id, path);
      // The engine takes the process id by pointer as a 32-bit number, so it gets a local copy.
      std::uint32_t pid = id;
      cleaning.reEntry(cleaning.reHandle, QDRE_CMD_KILL_PROCESS, &pid, nullptr);
    } else {
      log.LogMessage("%s: terminating process with pid=%d, exepath=%s", kName, id, path);
      // Takes children and parents along, with the callback asked for approval, since a surviving
      // relative could start the file again.
      KillProcessTree(id,
                      {.killChildren = true, .killParents = true, .approve = &KillProcessCallback, .context = utils});
    }
  }
  // The file's whole path: a bare name would match no process path at all.
  if (!ids.empty() && ProcessUtils::IsExeRunning(path)) ProcessUtils::KillProcessesByExePath(path);
}

}  // namespace

// Returns 1 when the file was dealt with or there was nothing to do, 0 on failure, and 3 when the
// progress report asked to stop. Reference removal that fails is only logged; from there on the
// result depends on the file fix.
int FileTrace::Quarantine(const char* path, Cleaner* cleaner, FileFixSubject& subject, const ScannedFile* scanned) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (path == nullptr || *path == '\0') {
    log.LogError("%s: filePath unexpectedly empty or null", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  log.LogMessage("%s: Attempting to quarantine file %s", kName, path);
  CleaningUtils* cleaning = cleaner != nullptr ? cleaner->cleaningUtils : nullptr;
  FileFix* fileFix = cleaning != nullptr ? cleaning->GetFileFix() : nullptr;
  // A named stream ("file:stream", "folder:stream") is no file the ordinary check sees;
  // the file fix finds it, or finds it gone, itself.
  const std::string_view text(path);
  // The search for a colon starts at the last backslash so that the drive's colon is not counted.
  // "C:\dir\a.txt" has none after position 6, while "C:\dir\a.txt:s" has one at 12 and "C:\dir:s"
  // has one at 6, after the slash at 2.
  const std::size_t lastSlash = text.find_last_of('\\');
  const bool namedStream =
      text.find(':', lastSlash == std::string_view::npos ? 0 : lastSlash) != std::string_view::npos;
  if (!subject.hidden && !namedStream && !FileUtils::CheckFileExists(path)) {
    // A file the scan saw (an identity, a size or an MD5) that is gone was not quarantined;
    // one only named by a load point, or already moved by this record, is nothing to do.
    const bool seen = (scanned != nullptr && scanned->Known()) || !subject.md5.empty();
    // The file fix is asked whether it already holds this path, so a second trace of the same file
    // does not turn an earlier success into an error.
    if (seen && (fileFix == nullptr || !fileFix->AlreadyQuarantined(path))) {
      log.LogError("%s: file<%s> the scan found is gone; nothing quarantined", kName, path);
      platform::SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    log.LogWarning("%s: file<%s> does not exist", kName, path);
    return 1;
  }
  if (fileFix == nullptr) {
    // Without a record nothing done here could be undone: refuse every step.
    log.LogError("%s: no quarantine record for file %s\n", kName, path);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  DuviroDigineUtils* utils = cleaning->utils;
  // Reported as success, with the file and its references untouched. This must come before the
  // first cleaning step.
  if (IsFalsePositive(path, utils, nullptr)) {
    log.LogMessage("%s:  file<%s> is a false positve\n", kName, path);
    return 1;
  }
  // The last point at which cleaning can be called off; nothing has been changed yet.
  if (!cleaning->ReportCleanerProgress(subject.kind, path)) {
    log.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  int type = kFileTypeOther;
  if (!FileUtils::GetFileType(path, type)) type = kFileTypeOther;
  // A protected file skips the removal of its references, but it still goes on to the file fix
  // below.
  if (DuviroDigineUtils::IsSfcProtectedFile(path)) {
    log.LogMessage("%s: file=<%s> is protected by the operating system; don't perform additional cleaning logic", kName,
                   path);
  } else {
    const bool program = type == kFileTypeExe || type == kFileTypeSys;
    if (program) {
      std::string service;
      if (utils != nullptr) utils->IsFileRunningAsService(path, service);
      if (!service.empty()) {
        // A nonzero result means the service did not stop, and its entry is then left in place.
        // Removal is tried only after a successful stop.
        if (ProcessUtils::ShutdownThisService(service, false) != 0) {
          log.LogWarning("%s: Failed to stop service <%s>\n", kName, service);
        } else if (!cleaning->RemoveService(service.c_str())) {
          log.LogWarning("%s: Failed to remove service <%s>\n", kName, service);
        }
      }
      if (!cleaning->RemoveIfRunningAsWinlogon(path)) {
        log.LogWarning("%s: Failed to remove winlogon entry for <%s>\n", kName, path);
      }
    }
    if (type == kFileTypeDll || type == kFileTypeOcx) {
      if (type == kFileTypeDll) {
        // Done while the DLL is still in place. A Winsock chain or LSA package list that goes on
        // naming a missing DLL can break networking or logon.
        cleaning->FixLSPEntries(path, "CurrentControlSet");
        cleaning->FixAllLSAPackages(path);
      }
      // Unregistering is tried only when the registry shows the file as a COM server, so ordinary
      // libraries cause no false warning.
      if (utils != nullptr && utils->COMDetectionInRegistryCb(path) && !utils->RegUnRegCOM(path, false)) {
        log.LogWarning("%s: Failed to unregister COM for <%s>\n", kName, path);
      }
    }
    RegistryFix* registryFix = cleaning->GetRegistryFix();
    // A value that is absent is no failure. One that exists but cannot be removed, or for which
    // there is no registry fix, gives a warning and cleaning goes on.
    if (RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, nullptr) &&
        (registryFix == nullptr || !registryFix->RegDelValue1(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, 0))) {
      log.LogWarning("%s: Failed to delete registry value for shared dlls <%s>\n", kName, path);
    }
    const std::string moduleUsage = std::string(kModuleUsageKey) + "\\" + path;
    if (RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, moduleUsage.c_str()) &&
        (registryFix == nullptr ||
         !registryFix->RegDelExistingKey(HKEY_LOCAL_MACHINE, kModuleUsageKey, path, {.walkValues = true}))) {
      log.LogWarning("%s: Failed to delete registry value for moduleusage <%s>\n", kName, path);
    }
    if ((program || type == kFileTypeDll) && !cleaning->KillAutoRunLocationsRegistryAll(path)) {
      log.LogWarning("%s: Failed to remove auto run registry locatios for <%s>\n", kName, path);
    }
    if (program) {
      if (!cleaning->RemoveStartupShortcuts(path)) {
        log.LogWarning("%s: Failed in KillAutoRunLocationsFiles for <%s>\n", kName, path);
      }
      cleaning->FixSystemFileReferences(path);
      bool exists = false;
      // Processes are looked for only when the file is locked. They are stopped after the
      // autostart entries are gone and before the move, which a running program would block.
      if (FileUtils::IsFileLocked(path, exists)) StopProcessesRunning(path, subject.hidden, *cleaning, log, kName);
    }
  }
  // Tells the file fix which object the scan saw, so that another file now at the same path can be
  // told apart. The expectation is cleared right after the call so it cannot affect the next file.
  fileFix->ExpectScannedFile(path, scanned != nullptr ? *scanned : ScannedFile{});
  const int status = fileFix->RemediateFile(path, subject);
  fileFix->ExpectScannedFile(nullptr, ScannedFile{});
  // -3 and -1 are outright failures. -2 means the file could not be moved, which still counts as
  // success if it is listed for deletion at the next boot. Other values are taken as done.
  if (status == -3 || status == -1) {
    log.LogError("%s: Failure in quarantine file=%s eRCE=%d", kName, path, status);
    return 0;
  }
  if (status == -2) {
    log.LogWarning("%s: Unable to move file<%s> to quarantine", kName, path);
    if (ProcessUtils::IsExeRunning(path)) {
      log.LogMessage("%s: Unable to quarantine file<%s>, the process is still running", kName, path);
    }
    // A file left in place is dealt with only when it goes at the next boot.
    if (!fileFix->IsListedForNextBootDeletion(path)) {
      log.LogError("%s: file<%s> was neither quarantined nor listed for deletion at the next boot", kName, path);
      return 0;
    }
  }
  return 1;
}

void FileTrace::AddToRebootCleaner(RebootCleanerSetup* setup) {
  // The hidden flag goes along with the path; an empty key adds nothing.
  if (setup != nullptr && !key.empty()) setup->AddFileForRebootCleaner(key.c_str(), {.hidden = hidden});
}

// ---------------------------------------------------------------------------------------
// Document form

bool FileTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    log.LogError("%s: peParent=%X are NULL", kName, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  // Optional attributes are written only when they hold something, so a missing one means unset.
  // The first write that fails ends the method and leaves the attributes already added in the
  // element.
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  // The path is written even when empty, but ParseTraceInfo refuses an element without one.
  if (!AddTraceAttribute(parser, element, "path", std::string_view(key))) return false;
  // Decimal as the 32-bit form writes it, for sizes of 4 GiB and more too.
  if (fileSize >= 0 && !AddTraceAttribute(parser, element, "fileSize", std::string_view(std::to_string(fileSize)))) {
    return false;
  }
  if (isFolderADS && !AddTraceAttribute(parser, element, "isFolderADS", true)) return false;
  if (isFileInfector && !AddTraceAttribute(parser, element, "isFileInfector", true)) return false;
  // A checksum with both halves zero counts as not computed and is left out.
  if ((crc8.low != 0 || crc8.high != 0) && !AddTraceAttribute(parser, element, "crc8", crc8)) return false;
  if (!md5.empty() && !AddTraceAttribute(parser, element, "md5", std::string_view(md5))) return false;
  if (detectionType != 0 && !AddTraceAttribute(parser, element, "detectionType", detectionType, {})) {
    return false;
  }
  return true;
}

// A shorter form with just the hidden flag and the path; the kind is not used. A null path is
// written as empty text.
bool FileTrace::AddFileTraceCompatInfoToXML(std::uint32_t /*kind*/, bool isHidden, const char* path,
                                            CustomXMLParser* parser, XmlNode parent) {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !parent) {
    ScopeTrace log(kName);
    log.LogError("%s: peParent=%X are NULL", kName, parent ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  if (isHidden && !AddTraceAttribute(parser, parent, "hidden", true)) return false;
  return AddTraceAttribute(parser, parent, "path", std::string_view(path != nullptr ? path : ""));
}

bool FileTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  const char* const kName = HW_LOG_NAME;
  isFolderADS = false;
  fileSize = 0;
  // The document holds no object identity, so the scan record starts empty and can regain only its
  // size.
  scanned = ScannedFile{};
  GetTraceAttribute(attributes, "hidden", hidden);
  // The remaining attributes describe the file at this path, so they are read only when a path is
  // present.
  if (GetTraceAttribute(attributes, "path", key)) {
    std::string size;
    // The size reaches the scan record only if the text is a plain decimal number; "12k" or a
    // negative number leaves that record without one.
    if (GetTraceAttribute(attributes, "fileSize", size) && ParseFileSize(size, fileSize)) scanned.size = fileSize;
    GetTraceAttribute(attributes, "isFolderADS", isFolderADS);
    GetTraceAttribute(attributes, "isFileInfector", isFileInfector);
    GetTraceAttribute(attributes, "crc8", crc8);
    GetTraceAttribute(attributes, "md5", md5);
    GetTraceAttribute(attributes, "detectionType", detectionType, {});
  }
  if (key.empty()) {
    ScopeTrace log(kName);
    log.LogError("%s: filepath not set", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  return true;
}

std::string FileTrace::GetTraceData() const { return std::string(); }

const TraceKindInfo& FileTrace::KindInfo() const { return trace_kinds::kFile; }
