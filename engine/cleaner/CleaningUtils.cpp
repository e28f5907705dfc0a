#include "engine/cleaner/CleaningUtils.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace cleaner {

namespace {

constexpr const char* kWinlogonKey = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON";
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kLegacyEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_";
constexpr const char* kLsaKey = "SYSTEM\\CURRENTCONTROLSET\\CONTROL\\LSA";
constexpr const char* kRepairedOpenCommand = "\"%1\" %*";

struct AutoRunLocation {
  HKEY hive;
  const char* key;
};
const AutoRunLocation kAutoRunLocations[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCEEX"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCEEX"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICESONCE"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICES"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICES"},
    {HKEY_CURRENT_USER, "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINDOWS"},
};

// A key holds at most this many values worth looking at; a larger one is cut short.
constexpr DWORD kMaxValues = 16384;
constexpr DWORD kNameChars = 16384;
// Catalog names are twelve digits; a catalog larger than this is not renumbered.
constexpr std::size_t kMaxCatalogEntries = 999999;

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

struct NamedValue {
  std::string name;  // as stored: a recorded deletion must restore the same name
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The values of a key with their names as stored.
std::vector<NamedValue> ListValues(HKEY hive, const std::string& key) {
  std::vector<NamedValue> values;
  platform::UniqueKey open;
  if (platform::RegOpenKeyEx(hive, key, 0, KEY_READ, open.put()) != ERROR_SUCCESS) return values;
  for (DWORD index = 0; index < kMaxValues; ++index) {
    NamedValue value;
    DWORD size = 0;
    LONG rc = platform::RegEnumValue(open.get(), index, value.name, kNameChars, &value.type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    if (RegistryUtils::QueryRegistryValueFromKey(open.get(), value.name.c_str(), &value.type, value.data) != 0)
      continue;
    values.push_back(std::move(value));
  }
  return values;
}

// REG_SZ-family data as text, up to the first terminator.
std::string StringData(DWORD type, const std::vector<BYTE>& data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  return RegistryUtils::TextUpToNul(data);
}

std::vector<BYTE> WideBytes(const std::string& text) { return platform::Utf8ToUtf16Le(text, true); }

// The record's fixes delete through the run's rootkit engine (none: 0 and null).
void BindRootkitEngine(quarantine::QuarantineRecord* record, DWORD handle, QDRECallEntry entry) {
  record->GetRegistryFix()->SetRootkitEngine(handle, entry);
  record->GetFileFix()->SetRootkitEngine(handle, entry);
}

std::string CatalogKey(const char* controlSet) {
  return std::string("SYSTEM\\") + controlSet + "\\SERVICES\\WINSOCK2\\PARAMETERS\\PROTOCOL_CATALOG9\\CATALOG_ENTRIES";
}

// Twelve digits for every index: a catalog never outgrows its name width by accident.
std::string CatalogName(std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return digits;
}

}  // namespace

bool CleaningUtils::Create(DuviroDigineUtils* engineUtils, CleanerOptions* cleanerOptions) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (engineUtils == nullptr || cleanerOptions == nullptr) {
    trace.LogError("%s: pTEU=%X or pCO=%X are NULL\n", kName, engineUtils, cleanerOptions);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  utils = engineUtils;
  options_ = cleanerOptions;
  this->options = cleanerOptions;
  return true;
}

bool CleaningUtils::Dispose() {
  CloseREHandle();
  parser_.reset();
  SetQuarantineRecord(nullptr);
  options_ = nullptr;
  this->options = nullptr;
  utils = nullptr;
  return true;
}

CustomXMLParser* CleaningUtils::GetNewXMLParser() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  try {
    if (!parser_) parser_ = std::make_unique<CustomXMLParser>();
    parser_->ReleaseDocument();
    if (parser_->InitializeNewDocument() != 0) {
      trace.LogError("%s: Failed to initialize parser\n", kName);
      parser_.reset();
      platform::SetLastError(QDFW_ERROR_XML);
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: Unable to allocate memory for CustomXMLParser\n", kName);
    parser_.reset();
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  } catch (...) {
    trace.LogError("%s: Caught exception\n", kName);
    parser_.reset();
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return parser_.get();
}

bool CleaningUtils::OpenREHandle() {
  CloseREHandle();
  if (utils == nullptr) return false;
  const DWORD handle = utils->GetREHandle();
  const QDREInterface* engine = GetQDREInterface();
  if (handle == 0 || engine == nullptr || engine->Entry() == nullptr) return false;
  reHandle = handle;
  reEntry = reinterpret_cast<QDRECallEntry>(engine->Entry());
  if (record_ != nullptr) BindRootkitEngine(record_, reHandle, reEntry);
  return true;
}

void CleaningUtils::CloseREHandle() {
  if (reHandle != 0 && reEntry != nullptr) reEntry(reHandle, QDRE_CMD_CLOSE_HANDLE, &reHandle, nullptr);
  reHandle = 0;
  reEntry = nullptr;
  if (record_ != nullptr) BindRootkitEngine(record_, 0, nullptr);
}

void CleaningUtils::SetQuarantineRecord(quarantine::QuarantineRecord* record) {
  if (record_ != nullptr && record_ != record) BindRootkitEngine(record_, 0, nullptr);
  record_ = record;
  CleanerUtilities::SetCurrentRecord(record);
  if (record_ != nullptr) BindRootkitEngine(record_, reHandle, reEntry);
}

::FileFix* CleaningUtils::GetFileFix() { return record_ != nullptr ? record_->GetFileFix() : nullptr; }
::RegistryFix* CleaningUtils::GetRegistryFix() { return record_ != nullptr ? record_->GetRegistryFix() : nullptr; }

bool CleaningUtils::ReportCleanerProgress(std::uint32_t kind, const char* item) {
  if (record_ == nullptr || options_ == nullptr) return true;
  const ThreatData* threat = record_->GetFileFix()->GetThreat();
  if (threat == nullptr) threat = record_->GetRegistryFix()->GetThreat();
  if (threat == nullptr) return true;
  return options_->ReportCleanerProgress(threat->threatId, threat->name, kind, item);
}

std::string CleaningUtils::ProgramPath(const std::string& text) {
  std::string path;
  FileUtils::GetFilePathFromPathWithCommand(text.c_str(), path);
  if (path.empty() && utils != nullptr) utils->ResolvePathEx(text.c_str(), path);
  return path;
}

std::string CleaningUtils::SpecialFolder(const char* token) {
  if (utils == nullptr || utils->pSD == nullptr) return {};
  return utils->pSD->GetSpecialFolder(token);
}

// ---------------------------------------------------------------------------------------
// Services and Winlogon

bool CleaningUtils::RemoveService(const char* serviceName) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (Empty(serviceName)) {
    trace.LogError("%s: serviceName=%X is NULL or empty", kName, serviceName);
    return false;
  }
  // A name that climbs into another key would delete what is not the service's.
  if (std::string_view(serviceName).find('\\') != std::string_view::npos) {
    trace.LogError("%s: serviceName<%s> is not a key name", kName, serviceName);
    return false;
  }
  ::RegistryFix* fix = GetRegistryFix();
  if (fix == nullptr) {
    trace.LogError("%s: no quarantine record for service<%s>", kName, serviceName);
    return false;
  }
  const std::string service = std::string(kServicesKey) + "\\" + serviceName;
  const std::string legacy = std::string(kLegacyEnumKey) + serviceName;
  const bool first = fix->RecurseDeleteKey(HKEY_LOCAL_MACHINE, service.c_str(), 0) != FALSE;
  const bool second = fix->RecurseDeleteKey(HKEY_LOCAL_MACHINE, legacy.c_str(), 0) != FALSE;
  return first || second;
}

bool CleaningUtils::RemoveIfRunningAsWinlogon(const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (path == nullptr) return false;
  std::string value;
  if (!RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, kWinlogonKey, "USERINIT", value)) return true;
  std::vector<std::string> pieces;
  StringManipUtils::Split(value, ',', pieces);
  std::string kept;
  bool changed = false;
  for (const std::string& piece : pieces) {
    std::string trimmed = piece;
    StringManipUtils::TrimStr(trimmed);
    if (trimmed.empty()) continue;
    if (platform::EqualsNoCase(ProgramPath(trimmed), path)) {
      changed = true;
      continue;
    }
    kept += piece;
    kept += ',';
  }
  if (!changed) return true;
  ::RegistryFix* base = GetRegistryFix();
  auto* fix = static_cast<quarantine::RegistryFix*>(base);
  const std::vector<BYTE> bytes = WideBytes(kept);
  if (fix == nullptr ||
      !fix->RegSetNewValue(HKEY_LOCAL_MACHINE, kWinlogonKey, "USERINIT",
                           {.type = REG_SZ, .data = bytes.data(), .size = static_cast<DWORD>(bytes.size())}, false)) {
    trace.LogWarning("%s: Failed to apply registry fix in Winlogon value<%s>", kName, kept);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Autorun values and startup shortcuts

bool CleaningUtils::KillAutoRunLocationsRegistryAll(const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  trace.LogDebug("%s: entering for <%s>", kName, path != nullptr ? path : "");
  for (const AutoRunLocation& location : kAutoRunLocations) {
    KillAutoRunLocationsRegistry(path, location.hive, location.key);
  }
  return true;
}

bool CleaningUtils::KillAutoRunLocationsRegistry(const char* path, HKEY hive, const char* key) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  ::RegistryFix* fix = GetRegistryFix();
  if (Empty(path) || fix == nullptr) return false;
  RegUserKeys locations;
  locations.Init(hive, key, {.allUsers = options_ != nullptr && options_->GetAllUsers(), .onlyExisting = true});
  bool result = !locations.keys.empty();
  for (const auto& [location, root] : locations.keys) {
    if (!RegistryUtils::RegistryKeyExists(root, location.c_str())) continue;
    result = true;
    for (const NamedValue& value : ListValues(root, location)) {
      const std::string data = StringData(value.type, value.data);
      if (data.empty() || !platform::EqualsNoCase(ProgramPath(data), path)) continue;
      ScopeTrace("").LogMessage("Attempting to remove registry entry for auto start hive<%X> key<%s> valueName<%s> "
                                "valueData<%s>",
                                root, location, value.name, data);
      if (!fix->RegDelValue1(root, location.c_str(), value.name.c_str(), 0)) {
        trace.LogWarning("%s: Unable to remove auto run entry valueName<%s> valueData<%s>", kName, value.name, data);
        result = false;
      }
    }
  }
  return result;
}

bool CleaningUtils::KillAutoRunLocationsFiles(const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (Empty(path) || utils == nullptr || utils->pSD == nullptr) return false;
  // Every profile's folder and the common one, whatever an earlier folder gave.
  SystemData::TextSet folders;
  utils->pSD->GetSpecialFolderList("%STARTUP%", folders);
  std::list<std::string> all;
  for (const auto& folder : folders) all.push_back(folder.first);
  const std::string common = SpecialFolder("%COMMON_STARTUP%");
  if (!common.empty()) all.push_back(common);
  bool result = true;
  for (const std::string& folder : all) {
    if (!CollectShortcutFileTraces(path, folder.c_str())) result = false;
  }
  return result;
}

bool CleaningUtils::CollectShortcutFileTraces(const char* path, const char* folder) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  auto* fix = static_cast<quarantine::FileFix*>(GetFileFix());
  if (fix == nullptr || Empty(path) || Empty(folder) || utils == nullptr || utils->pFileUtils == nullptr) return false;
  if (!FileUtils::CheckFileExists(folder)) return true;
  fix->shortcutTarget = path;
  int handled = 1;
  const bool walked =
      utils->pFileUtils->RecursiveFindFile(folder,
                                           {.pattern = "*.lnk",
                                            .callback = &RemoveShortcutFileTraceCb,
                                            .backupRead = reinterpret_cast<PFN_BackupRead>(utils->pFnBackupRead),
                                            .backupSeek = reinterpret_cast<PFN_BackupSeek>(utils->pFnBackupSeek),
                                            .context = this,
                                            .userData = &handled,
                                            .reportFolderItself = true});
  fix->shortcutTarget = nullptr;
  if (!walked) {
    trace.LogWarning("%s: RecursiveFindFile failed. LastError<%ld>!", kName, platform::GetLastError());
    return false;
  }
  return handled != 0;
}

int CleaningUtils::RemoveShortcutFileTraceCb(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream,
                                             int* handled) {
  static constexpr const char* kName = "RemoveShortcutFileTraceCb";
  auto* self = static_cast<CleaningUtils*>(context);
  auto* fix = self != nullptr ? static_cast<quarantine::FileFix*>(self->GetFileFix()) : nullptr;
  if (fix == nullptr || folder == nullptr || entry == nullptr || fix->shortcutTarget == nullptr) {
    ScopeTrace(kName).LogError("%s: pQR=%X OR dir=%X OR wfd=%X or filePath=%X pointer is NULL\n", kName, fix, folder,
                               entry, fix != nullptr ? fix->shortcutTarget : nullptr);
    if (handled != nullptr) *handled = 0;
    return kFindContinue;
  }
  const bool directory = (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (entry->cFileName.empty()) return kFindContinue;
  std::string shortcut;
  if (!directory) {
    shortcut = std::string(folder) + "\\" + entry->cFileName;
  } else if (isStream != 0) {
    shortcut = entry->cFileName.front() == ':' ? std::string(folder) + entry->cFileName
                                               : std::string(folder) + "\\" + entry->cFileName;
  } else {
    return kFindContinue;
  }
  if (!FileUtils::CheckFileExists(shortcut.c_str()) || self->utils == nullptr) return kFindContinue;
  std::string target;
  if (!SUCCEEDED(self->utils->ResolveLink(nullptr, shortcut.c_str(), target, 261)) ||
      !platform::EqualsNoCase(target, fix->shortcutTarget)) {
    return kFindContinue;
  }
  const int status = fix->MoveFileToQuarantine(shortcut.c_str(), {.kind = trace_kinds::kFile.kind,
                                                                  .folderStream = directory,
                                                                  .fileInfector = fix->currentTraceIsFileInfector});
  if (status == quarantine::kQuarantineLeftAlone || status == quarantine::kQuarantineTrackFailed) {
    if (handled != nullptr) *handled = 0;
    ScopeTrace(kName).LogError("%s: Failed to quarantine file<%s>", kName, shortcut);
    return kFindStop;
  }
  return kFindContinue;
}

// ---------------------------------------------------------------------------------------
// System files and the executable open command

void CleaningUtils::FixSystemFileReferences(const char* path) {
  RemoveHostFileLine(path);
  RemoveSystemIniLine(path);
  RemoveWinIniLine(path);
  if (FixExeShellOpenLocations(HKEY_CLASSES_ROOT, "EXEFILE\\SHELL\\OPEN\\COMMAND", path)) {
    FixExeShellOpenLocations(HKEY_LOCAL_MACHINE, "SOFTWARE\\CLASSES\\EXEFILE\\SHELL\\OPEN\\COMMAND", path);
  }
}

bool CleaningUtils::RemoveHostFileLine(const char* text) {
  const std::string system = SpecialFolder("%SYSTEM%");
  if (system.empty()) return true;
  return RemoveLineFromFile("CleaningUtils::RemoveHostFileLine", system + "\\DRIVERS\\ETC\\HOSTS", text);
}

bool CleaningUtils::RemoveSystemIniLine(const char* text) {
  const std::string windows = SpecialFolder("%WINDOWS%");
  if (windows.empty()) return true;
  return RemoveLineFromFile("CleaningUtils::RemoveSystemIniLine", windows + "\\SYSTEM.INI", text);
}

bool CleaningUtils::RemoveWinIniLine(const char* text) {
  const std::string windows = SpecialFolder("%WINDOWS%");
  if (windows.empty()) return true;
  return RemoveLineFromFile("CleaningUtils::RemoveSystemIniLine", windows + "\\WIN.INI", text);
}

bool CleaningUtils::RemoveLineFromFile(const char* kName, const std::string& file, const char* text) {
  ScopeTrace trace(kName);
  if (Empty(text) || record_ == nullptr) return true;
  if (!FileUtils::CheckFileExists(file.c_str()) || !FileUtils::SearchStringInFile(file.c_str(), text)) return true;
  quarantine::FileFix* fix = record_->GetFileFix();
  std::set<std::string>& backedUp = record_->GetPathSet();
  const std::string key = platform::ToUpperAscii(file);
  if (backedUp.count(key) == 0) {
    // A plain copy of the whole file, recorded as a backup fix: a restore puts the file
    // back as it was before any line went.
    const quarantine::FileBackup copy = fix->BackupQuarantineFile(file.c_str(), {}, true);
    if (!copy.made ||
        !fix->TrackFileFix(file.c_str(), {.kind = trace_kinds::kFile.kind}, quarantine::kActionBackup,
                           {.name = copy.name, .encrypted = copy.encrypted, .contentMD5 = copy.contentMD5}) ||
        !record_->CommitRecord()) {
      trace.LogError("%s: Failed to copy file <%s> to quarantine", kName, file);
      return false;
    }
    backedUp.insert(key);
  }
  trace.LogMessage("%s: Removing line<%s> from the SystemIni file<%s>", kName, text, file);
  return FileUtils::RemoveLineFromFile(file.c_str(), text, nullptr, true);
}

bool CleaningUtils::FixExeShellOpenLocations(HKEY hive, const char* key, const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  int type = kFileTypeOther;
  if (record_ == nullptr || Empty(path) || !FileUtils::GetFileType(path, type) || type != kFileTypeExe) return true;
  RegUserKeys locations;
  locations.Init(hive, key, {.allUsers = options_ != nullptr && options_->GetAllUsers(), .onlyExisting = true});
  bool result = true;
  const std::vector<BYTE> repaired = WideBytes(kRepairedOpenCommand);
  for (const auto& [location, root] : locations.keys) {
    std::string command;
    if (!RegistryUtils::GetStringValueEx(root, location.c_str(), nullptr, command) || command.empty() ||
        !platform::EqualsNoCase(command, path)) {
      continue;
    }
    result = record_->GetRegistryFix()->RegSetNewValue(
        root, location.c_str(), nullptr,
        {.type = REG_SZ, .data = repaired.data(), .size = static_cast<DWORD>(repaired.size())}, false);
    if (!result) trace.LogError("%s: failed to set new registry value for key <%s>", kName, location);
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Winsock catalog and LSA packages

void CleaningUtils::ListLSPCatalogEntries(const char* controlSet, std::list<std::string>& entries) {
  entries.clear();
  if (Empty(controlSet)) return;
  std::list<std::string> names;
  RegistryUtils::EnumRegSubKeys(HKEY_LOCAL_MACHINE, CatalogKey(controlSet).c_str(), names);
  for (const std::string& name : names) {
    if (name.size() > 2 && StringManipUtils::IsNumeric(name)) entries.push_back(name);
  }
}

void CleaningUtils::FindLSPEntriesForFile(const char* path, const char* controlSet, std::list<std::string>& entries) {
  entries.clear();
  if (Empty(path) || Empty(controlSet)) return;
  const std::string catalog = CatalogKey(controlSet);
  std::list<std::string> names;
  RegistryUtils::EnumRegSubKeys(HKEY_LOCAL_MACHINE, catalog.c_str(), names);
  for (const std::string& name : names) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const std::string entry = catalog + "\\" + name;
    if (RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, entry.c_str(), "PackedCatalogItem", &type, data) != 0 ||
        type != REG_BINARY) {
      continue;
    }
    const auto zero = std::find(data.begin(), data.end(), BYTE{0});
    if (zero == data.end()) continue;
    const std::string provider(data.begin(), zero);
    std::string expanded;
    SysInfoUtils::ResolveAbrevEnvironmentString(provider.c_str(), expanded);
    bool match = platform::EqualsNoCase(expanded, path);
    if (!match && !expanded.empty()) {
      std::string full;
      match = FileUtils::GetFullPath(expanded.c_str(), full, kNameFormFull) && platform::EqualsNoCase(full, path);
    }
    if (match) entries.push_back(name);
  }
}

bool CleaningUtils::FixLSPEntries(const char* path, const char* controlSet) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  quarantine::RegistryFix* fix = record_ != nullptr ? record_->GetRegistryFix() : nullptr;
  std::list<std::string> found;
  FindLSPEntriesForFile(path, controlSet, found);
  if (found.empty()) return true;
  if (fix == nullptr) return false;
  const std::string catalog = CatalogKey(controlSet);
  for (const std::string& name : found) {
    fix->RegDelExistingKey(HKEY_LOCAL_MACHINE, catalog.c_str(), name.c_str(), {.walkValues = true});
  }
  // Close the gap: the entries that are left are numbered from 1 again. Every write is
  // recorded (the new key as created, the old one as deleted), so that a restore, which
  // undoes the newest change first, gives back the catalog as it was.
  std::list<std::string> entries;
  ListLSPCatalogEntries(controlSet, entries);
  if (entries.size() > kMaxCatalogEntries) return true;
  bool ok = true;
  std::size_t index = 0;
  for (const std::string& name : entries) {
    const std::string wanted = CatalogName(++index);
    if (name == wanted) continue;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const std::string oldKey = catalog + "\\" + name;
    if (RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, oldKey.c_str(), "PackedCatalogItem", &type, data) !=
        0) {
      continue;
    }
    const std::string newKey = catalog + "\\" + wanted;
    if (RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, newKey.c_str()) ||
        !fix->RegSetNewValue(
            HKEY_LOCAL_MACHINE, newKey.c_str(), "PackedCatalogItem",
            {.type = type, .data = data.empty() ? nullptr : data.data(), .size = static_cast<DWORD>(data.size())},
            true) ||
        !fix->RegDelExistingKey(HKEY_LOCAL_MACHINE, catalog.c_str(), name.c_str(), {.walkValues = true})) {
      trace.LogError("%s: Failed to process LSP entry key<%s> entry", kName, catalog, name);
      ok = false;
      break;
    }
  }
  if (ok) {
    const std::string parent = catalog.substr(0, catalog.find_last_of('\\'));
    const DWORD count = static_cast<DWORD>(entries.size());
    BYTE bytes[4] = {static_cast<BYTE>(count), static_cast<BYTE>(count >> 8), static_cast<BYTE>(count >> 16),
                     static_cast<BYTE>(count >> 24)};
    fix->RegSetNewValue(HKEY_LOCAL_MACHINE, parent.c_str(), "Num_Catalog_Entries",
                        {.type = REG_DWORD, .data = bytes, .size = 4}, false);
  }
  return true;
}

bool CleaningUtils::FixLSAPackages(HKEY hive, const char* key, const char* valueName, const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (Empty(path) || RegistryUtils::QueryRegistryValueEx(hive, key, valueName, &type, data) != 0) return true;
  std::list<std::string> packages;
  StringManipUtils::MultiStringToList(data.data(), data.size(), packages);
  const std::size_t before = packages.size();
  packages.remove_if([&](const std::string& package) {
    std::string name = package;
    if (name.find('.') == std::string::npos) name += ".DLL";
    std::string resolved;
    FileUtils::ResolvePathEx(name.c_str(), resolved, false);
    // A bare package name is a library of the system folder, where LSA loads it from.
    if (resolved.empty() && name.find('\\') == std::string::npos) {
      const std::string system = SpecialFolder("%SYSTEM%");
      if (!system.empty() && FileUtils::CheckFileExists((system + "\\" + name).c_str()))
        resolved = system + "\\" + name;
    }
    return !resolved.empty() && platform::EqualsNoCase(resolved, path);
  });
  if (packages.size() == before) return true;
  std::vector<BYTE> joined;
  StringManipUtils::ListToMultiString(packages, joined);
  quarantine::RegistryFix* fix = record_ != nullptr ? record_->GetRegistryFix() : nullptr;
  if (fix == nullptr ||
      !fix->RegSetNewValue(hive, key, valueName,
                           {.type = type, .data = joined.data(), .size = static_cast<DWORD>(joined.size())}, false)) {
    trace.LogError("%s: Failed to set LSA package valueName<%s>", kName, valueName);
    return false;
  }
  return true;
}

bool CleaningUtils::FixAllLSAPackages(const char* path) {
  for (const char* value : {"Authentication Packages", "Notification Packages", "Security Packages"}) {
    FixLSAPackages(HKEY_LOCAL_MACHINE, kLsaKey, value, path);
  }
  return true;
}

}  // namespace cleaner
