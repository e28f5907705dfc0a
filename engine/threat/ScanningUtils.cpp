#include "engine/threat/ScanningUtils.h"

#include <cstring>
#include <list>
#include <map>
#include <new>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/Limits.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScanInterfaces.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr const char* kWinlogonNotifyKey = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\NOTIFY";

// The collection of the scanner that owns a source trace; logs why there is none.
ThreatSink* SinkOf(Scanner* scanner, ScopeTrace& trace, const char* name) {
  if (scanner == nullptr) {
    trace.LogError("%s: Scanner pointer is NULL\n", name);
    return nullptr;
  }
  if (scanner->threatSink == nullptr) {
    trace.LogError("%s: DetectedThreats pointer is NULL\n", name);
    return nullptr;
  }
  return scanner->threatSink;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// RegTraceStruct

void RegTraceStruct::Set(HKEY hiveIn, const char* keyIn, const char* valueNameIn, const char* valueDataIn) {
  hive = hiveIn;
  key = keyIn ? keyIn : "";
  valueName = valueNameIn ? valueNameIn : "";
  valueData = valueDataIn ? valueDataIn : "";
}

const std::string& RegTraceStruct::BuildDisplayText(char separatorAfterHive, char separator, bool fullHiveName) {
  const char* hiveName = fullHiveName ? RegistryUtils::GetHiveFullName(hive) : RegistryUtils::GetHiveAbbrevName(hive);
  std::string text = hiveName ? hiveName : "";
  if (separatorAfterHive != 0) text += separatorAfterHive;
  text += key;
  if (separator != 0) text += separator;
  text += valueName;
  if (separator != 0) text += separator;
  text += valueData;
  displayText = platform::ToUpperAscii(text);
  return displayText;
}

// ---------------------------------------------------------------------------------------
// Lifecycle

bool ScanningUtils::Create(DuviroDigineUtils* teu, ScanOptionsView* scanOptions) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (teu == nullptr || scanOptions == nullptr) {
    trace.LogError("%s: scanOpts=%X or pTEU=%X are NULL\n", kName, scanOptions, teu);
    platform::SetLastError(16007);
    return false;
  }
  options = scanOptions;
  utils = teu;
  return true;
}

bool ScanningUtils::Dispose() {
  options = nullptr;
  utils = nullptr;
  return true;
}

bool ScanningUtils::AllUsers() const { return options != nullptr && options->GetAllUsers(); }

// ---------------------------------------------------------------------------------------
// File test and report filter

bool ScanningUtils::IsFileThreat(const FileThreatQuery& query, DWORD* threatId, FileTrace* trace) {
  const char* const kName = HW_LOG_NAME;
  const char* const folder = query.folder;
  const char* const path = query.path;
  const WIN32_FIND_DATA* const findData = query.findData;
  const LurcaDispositionCb callback = query.callback;
  QdfwCRC8* const crc8 = query.crc8;
  ScopeTrace log(kName);
  DetectionResult result;
  result.crc8 = crc8;
  FileScanRequest request;
  bool useNameAndCrc = false;
  bool dontCalcCrc = false;
  if (path == nullptr || options == nullptr || utils == nullptr || threatId == nullptr || trace == nullptr ||
      !options->GetOption(kOptUseFileNameAndCRC8, useNameAndCrc) ||
      !options->GetOption(kOptDontCalcCRC8, dontCalcCrc)) {
    log.LogError("%s: Failed to read scan option, or NULL filePath=%X\n", kName, path);
    return false;
  }
  bool suspicious = false;
  bool archives = false;
  options->GetOption(kOptScanLurcaSuspicious, suspicious);
  options->GetOption(kOptScanArchives, archives);
  request.path = path;
  request.maxReadSize = options->GetMaxCheckFileLen();
  request.dontCalcCRC8 = dontCalcCrc;
  request.useFileNameAndCRC8 = useNameAndCrc;
  request.scanLurcaSuspicious = suspicious;
  request.scanArchives = archives;
  request.pErrorCode = query.errorCode;
  request.filesRead = filesRead;
  request.throughLink = findData != nullptr && (findData->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  request.dispositionCallback = callback ? callback : &LurcaDispositionObjectCb;
  request.callbackContext = callback ? query.callbackContext : nullptr;

  auto report = [&](const char* tracePath, std::int16_t optionalScan) {
    *threatId = result.threatId;
    trace->Reset();
    trace->Init(tracePath, {.crc = crc8, .computeMD5 = true});
    trace->optionalScan = optionalScan;
    trace->threatId = result.threatId;
    trace->isFileInfector = result.isFileInfector;
    trace->detectionType = static_cast<std::uint32_t>(result.detectionType);
  };

  std::int16_t optionalScan = 0;
  if (utils->IsFileThreat(&request, &result, &optionalScan)) {
    report(path, optionalScan);
    return true;
  }
  // A definition may name the file by its 8.3 name only.
  if (result.dispositionKind == 0 && findData != nullptr && folder != nullptr &&
      !findData->cAlternateFileName.empty() && (useNameAndCrc || dontCalcCrc)) {
    const std::string shortPath = std::string(folder) + "\\" + findData->cAlternateFileName;
    DWORD found = 0;
    if (utils->QueryFilePathThreatId(shortPath.c_str(), &found, &optionalScan)) {
      result.threatId = found;
      result.detectionType = kDetectionByPathLookup;
      report(path, optionalScan);
      return true;
    }
  }
  return false;
}

bool ScanningUtils::ShouldReportThreat(DWORD threatId, Trace* trace, bool* ignored, ThreatData* threatData) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (ignored != nullptr) *ignored = false;
  if (trace == nullptr || threatData == nullptr) return false;
  if (options != nullptr && options->IsThreatIgnored(threatId)) {
    if (ignored != nullptr) *ignored = true;
    return false;
  }
  if (trace->IsFalsePositive(utils)) return false;
  if (!threatData->PopulateFromDefs(threatId)) return false;
  trace->optionalScan = threatData->optionalScan;
  if (trace->optionalScan == 1 && options != nullptr && !options->GetLowRiskThreatDetection()) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Folder and registry-location lookups

bool ScanningUtils::QueryFolderPathThreatId(const char* path, DWORD* threatId, std::int16_t* optionalScan,
                                            bool* knownGood) {
  if (threatId == nullptr) return false;
  *threatId = 0;
  if (knownGood != nullptr) *knownGood = false;
  if (path == nullptr) return false;
  if (const auto entity = LookupUserKnownPath(path, true)) {
    if (IsUserKnownGood(entity->knownType)) {
      if (knownGood != nullptr) *knownGood = true;
      return false;
    }
    if (IsUserKnownBad(entity->knownType)) {
      *threatId = kUserDesignatedThreatId;
      if (optionalScan != nullptr) *optionalScan = 0;
      return true;
    }
  }
  LurcaInterface* lurca = GetLurcaInterface();
  if (lurca == nullptr) return false;
  std::list<std::string> forms;
  if (utils != nullptr && utils->pSD != nullptr) utils->pSD->GetAbbreviatedPaths(path, forms);
  for (const std::string& form : forms) {
    lurca->QueryThreatIdFromTrace(LURCA_TRACE_FOLDER, form, threatId, optionalScan);
    if (*threatId != 0) return true;
  }
  std::string traceKey;
  if (MakeFileTraceKey(path, traceKey, 1040) > 0)
    lurca->QueryThreatIdFromTrace(LURCA_TRACE_FOLDER, traceKey, threatId, optionalScan);
  return *threatId != 0;
}

bool ScanningUtils::IsRegistryTraceThreat(const RegistryTraceQuery& query, DWORD* threatId,
                                          std::int16_t* optionalScan) {
  const char* const kName = HW_LOG_NAME;
  const HKEY hive = query.hive;
  const char* const key = query.key;
  const char* const valueName = query.valueName;
  const int valueType = query.valueType;
  const void* const data = query.data;
  const DWORD dataSize = query.dataSize;
  ScopeTrace log(kName);
  if (threatId == nullptr) return false;
  *threatId = 0;
  if (optionalScan != nullptr) *optionalScan = 0;
  if (key == nullptr) {
    log.LogWarning("%s: bad registry key for item type key", kName);
    return false;
  }
  LurcaInterface* lurca = GetLurcaInterface();
  if (lurca == nullptr) return false;
  auto lookUp = [&](const char* name, const std::string& dataText) {
    RegTraceStruct record;
    record.Set(hive, key, name, dataText.c_str());
    lurca->QueryThreatIdFromTrace(LURCA_TRACE_REGISTRY, record.BuildDisplayText('\\', 0, true), threatId, optionalScan);
    return *threatId != 0;
  };
  if (valueType == -1) return lookUp("", std::string());
  if (valueName == nullptr) {
    log.LogWarning("%s: bad value name", kName);
    return false;
  }
  if (*valueName == '\0' && data == nullptr) return false;
  // The data as text, for the pass that needs it; false when it has no text form.
  auto dataText = [&](std::string& text) {
    if (data == nullptr) return false;
    if (valueType == static_cast<int>(REG_SZ)) {
      text = platform::Utf16LeToUtf8(static_cast<const std::uint8_t*>(data), dataSize / 2 * 2);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return true;
    }
    if (valueType == static_cast<int>(REG_DWORD) && dataSize >= sizeof(std::int32_t)) {
      std::int32_t number = 0;
      std::memcpy(&number, data, sizeof(number));
      text = std::to_string(number);
      return true;
    }
    return false;
  };
  std::string text;
  if (*valueName == '\0') {
    // The default value is looked up with its data only.
    return dataText(text) && lookUp(valueName, text);
  }
  if (lookUp(valueName, std::string())) return true;
  return dataText(text) && lookUp(valueName, text);
}

// ---------------------------------------------------------------------------------------
// Derivative collectors

bool ScanningUtils::NamesSourceFile(const std::string& file, const std::string& sourceKey) {
  return !file.empty() && platform::EqualsNoCase(file, sourceKey);
}

std::string ScanningUtils::PackageFileName(const std::string& entry) {
  return entry.find('.') == std::string::npos ? entry + ".DLL" : entry;
}

bool ScanningUtils::ScanLoadPointFile(const std::string& file, Scanner* scanner, DWORD& threatId,
                                      std::int32_t& optionalScan) {
  FileTrace fileTrace;
  QdfwCRC8 crc{};
  threatId = 0;
  if (!IsFileThreat({.path = file.c_str(), .crc8 = &crc}, &threatId, &fileTrace)) return false;
  optionalScan = fileTrace.optionalScan;
  if (scanner != nullptr && scanner->threatSink != nullptr)
    scanner->threatSink->AddThreatTrace(threatId, fileTrace, scanner);
  return true;
}

bool ScanningUtils::CollectRunEntryTraces(HKEY hive, FileTrace* source, const char* key) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (source == nullptr || key == nullptr) return false;
  ThreatSink* sink = SinkOf(source->scanner, log, kName);
  if (sink == nullptr) return false;
  RegUserKeys locations;
  locations.Init(hive, key, AllUsers(), true);
  for (const auto& [locationKey, locationHive] : locations.keys) {
    std::map<std::string, std::string> values;
    RegistryUtils::EnumRegValues(locationHive, locationKey.c_str(), values, true);
    for (const auto& [valueName, valueText] : values) {
      std::string file;
      FileUtils::GetFilePathFromPathWithCommand(valueText.c_str(), file);
      if (file.empty()) continue;
      DWORD threatId = source->threatId;
      std::int32_t optionalScan = source->optionalScan;
      if (!source->key.empty()) {
        if (!NamesSourceFile(file, source->key)) continue;
      } else if (!ScanLoadPointFile(file, source->scanner, threatId, optionalScan)) {
        continue;
      }
      DWORD type = REG_SZ;
      RegistryUtils::RegistryValueNameExists(locationHive, locationKey.c_str(), valueName.c_str(), &type);
      RegistryTrace entry;
      entry.Init(locationHive, locationKey.c_str(), valueName.c_str(), static_cast<std::int32_t>(type), nullptr);
      entry.isDerived = true;
      entry.optionalScan = optionalScan;
      sink->AddThreatTrace(threatId, entry, source->scanner);
    }
  }
  return true;
}

int ShortcutFileScanCallback(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream,
                             int* /*userData*/) {
  static constexpr const char* kName = "ShortcutFileScanCallback";
  ScopeTrace log(kName);
  auto* source = static_cast<FileTrace*>(context);
  if (source == nullptr || folder == nullptr || entry == nullptr) {
    log.LogError("%s: pFT=%X OR dir=%X OR wfd=%X pointer is NULL\n", kName, source, folder, entry);
    return kFindContinue;
  }
  Scanner* scanner = source->scanner;
  if (scanner == nullptr || scanner->scanningUtils == nullptr || scanner->scanningUtils->utils == nullptr) {
    log.LogError("%s: FileScaner<%X> is NULL\n", kName, scanner);
    return kFindContinue;
  }
  const bool isFolder = (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isFolder && isStream == 0) return kFindContinue;
  std::string path = folder;
  if (!(isFolder && !entry->cFileName.empty() && entry->cFileName.front() == ':')) path += '\\';
  path += entry->cFileName;
  if (!FileUtils::CheckFileExistsStr(path)) return kFindContinue;
  std::string target;
  scanner->scanningUtils->utils->ResolveLink(nullptr, path.c_str(), target, 261);
  if (target.empty()) return kFindContinue;
  DWORD threatId = source->threatId;
  std::int32_t optionalScan = source->optionalScan;
  if (!source->key.empty()) {
    if (!ScanningUtils::NamesSourceFile(target, source->key)) return kFindContinue;
  } else if (!scanner->scanningUtils->ScanLoadPointFile(target, scanner, threatId, optionalScan)) {
    return kFindContinue;
  }
  if (scanner->threatSink == nullptr) return kFindContinue;
  FileTrace shortcut;
  shortcut.Init(path.c_str(), {.computeMD5 = true});
  shortcut.isDerived = true;
  shortcut.isFolderADS = isFolder;
  scanner->threatSink->AddThreatTrace(threatId, shortcut, scanner);
  return kFindContinue;
}

void ScanningUtils::CollectShortcutFileTraces(const char* folder, FileTrace* source) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (folder == nullptr || *folder == '\0' || source == nullptr || utils == nullptr || utils->pFileUtils == nullptr)
    return;
  if (!utils->pFileUtils->RecursiveFindFile(folder, "*.lnk", true, &ShortcutFileScanCallback,
                                            reinterpret_cast<PFN_BackupRead>(utils->pFnBackupRead),
                                            reinterpret_cast<PFN_BackupSeek>(utils->pFnBackupSeek), source, nullptr)) {
    log.LogWarning("%s: RecursiveFindFile failed. LastError<%ld>!", kName, platform::GetLastError());
  }
}

bool ScanningUtils::CollectWinlogonNotifyTraces(FileTrace* source) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (source == nullptr) return false;
  ThreatSink* sink = SinkOf(source->scanner, log, kName);
  if (sink == nullptr) return false;
  std::list<std::string> subKeys;
  if (!RegistryUtils::EnumRegSubKeys(HKEY_LOCAL_MACHINE, kWinlogonNotifyKey, subKeys)) return false;
  for (const std::string& name : subKeys) {
    const std::string subKey = std::string(kWinlogonNotifyKey) + "\\" + name;
    std::string dllName;
    if (!RegistryUtils::GetExpandedStringValue(HKEY_LOCAL_MACHINE, subKey.c_str(), "DLLNAME", dllName)) continue;
    std::string file;
    FileUtils::ResolvePathEx(dllName.c_str(), file, false);
    if (file.empty()) continue;
    DWORD threatId = source->threatId;
    std::int32_t optionalScan = source->optionalScan;
    if (!source->key.empty()) {
      if (!NamesSourceFile(file, source->key)) continue;
    } else if (!ScanLoadPointFile(file, source->scanner, threatId, optionalScan)) {
      continue;
    }
    RegistryTrace entry;
    entry.Init(HKEY_LOCAL_MACHINE, subKey.c_str(), nullptr, -1, nullptr);
    entry.isDerived = true;
    entry.optionalScan = optionalScan;
    sink->AddThreatTrace(threatId, entry, source->scanner);
  }
  return true;
}

bool ScanningUtils::CollectPackageDllTraces(HKEY hive, const char* key, const char* valueName, Scanner* scanner) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (SinkOf(scanner, log, kName) == nullptr) return false;
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (RegistryUtils::QueryRegistryValueEx(hive, key, valueName, &type, bytes) != 0) return false;
  std::list<std::string> entries;
  StringManipUtils::MultiStringToList(bytes.data(), bytes.size(), entries);
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    std::string file;
    FileUtils::ResolvePathEx(PackageFileName(entry).c_str(), file, false);
    if (file.empty()) continue;
    DWORD threatId = 0;
    std::int32_t optionalScan = -1;
    ScanLoadPointFile(file, scanner, threatId, optionalScan);
  }
  return true;
}

bool ScanningUtils::CollectCLSIDSubKeyTraces(HKEY hive, const char* key, Scanner* scanner) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (key == nullptr || utils == nullptr || SinkOf(scanner, log, kName) == nullptr) return false;
  RegUserKeys locations;
  locations.Init(hive, key, AllUsers(), true);
  for (const auto& [locationKey, locationHive] : locations.keys) {
    std::list<std::string> names;
    RegistryUtils::EnumRegSubKeys(locationHive, locationKey.c_str(), names);
    for (const std::string& name : names) {
      std::string file;
      utils->GetFilePathFromCLSID(name.c_str(), file);
      if (file.empty()) continue;
      DWORD threatId = 0;
      std::int32_t optionalScan = -1;
      ScanLoadPointFile(file, scanner, threatId, optionalScan);
    }
  }
  return true;
}

bool ScanningUtils::CollectCLSIDValueTraces(HKEY hive, const char* key, Scanner* scanner) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (key == nullptr || utils == nullptr || SinkOf(scanner, log, kName) == nullptr) return false;
  RegUserKeys locations;
  locations.Init(hive, key, AllUsers(), true);
  for (const auto& [locationKey, locationHive] : locations.keys) {
    std::map<std::string, std::string> values;
    RegistryUtils::EnumRegValues(locationHive, locationKey.c_str(), values, false);
    for (const auto& entry : values) {
      std::string file;
      utils->GetFilePathFromCLSID(entry.first.c_str(), file);
      if (file.empty()) continue;
      DWORD threatId = 0;
      std::int32_t optionalScan = -1;
      ScanLoadPointFile(file, scanner, threatId, optionalScan);
    }
  }
  return true;
}

namespace {

std::string ItemString(const QDREWChar* text) { return platform::Narrow(text, kMaxPointedTextUnits); }

// The text of a REG_SZ or REG_EXPAND_SZ item; false for any other item.
bool ItemText(std::int32_t kind, const RootkitRegistryItem* item, std::string& text) {
  if (kind != QDRE_ITEM_VALUE || item == nullptr || (item->valueType != REG_SZ && item->valueType != REG_EXPAND_SZ))
    return false;
  text.clear();
  if (item->data != nullptr && item->dataSize > 0) text = platform::Utf16LeToUtf8(item->data, item->dataSize / 2 * 2);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return true;
}

void AddREItemTrace(FileTrace* source, const RootkitRegistryItem* item, bool withValue) {
  if (source->scanner == nullptr || source->scanner->threatSink == nullptr) return;
  const std::string key = ItemString(item->keyPath);
  const std::string valueName = ItemString(item->valueName);
  RegistryTrace entry;
  entry.Init(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(item->hive)), key.c_str(),
             withValue ? valueName.c_str() : nullptr, withValue ? static_cast<std::int32_t>(item->valueType) : -1,
             nullptr);
  entry.isDerived = true;
  entry.hidden = item->hidden != 0;
  entry.optionalScan = source->optionalScan;
  source->scanner->threatSink->AddThreatTrace(source->threatId, entry, source->scanner);
}

std::uint32_t HiveWord(HKEY hive) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hive)); }

}  // namespace

std::int32_t ColllectRERunEntryCb(std::int32_t kind, void* itemData, void* context) {
  static constexpr const char* kName = "ColllectRERunEntryCb";
  auto* ctx = static_cast<RECollectContext*>(context);
  const auto* item = static_cast<const RootkitRegistryItem*>(itemData);
  if (item == nullptr || ctx == nullptr || ctx->source == nullptr) {
    ScopeTrace log(kName);
    log.LogError("%s: bad input", kName);
    return QDRE_WALK_STOP;
  }
  std::string text;
  if (!ItemText(kind, item, text) || text.empty()) return QDRE_REG_WALK_CONTINUE;
  std::string file;
  FileUtils::GetFilePathFromPathWithCommand(text.c_str(), file);
  // A command line naming no existing program still counts when its path, resolved,
  // is the detected file itself; a path that merely contains it does not.
  if (file.empty()) FileUtils::ResolvePathEx(text.c_str(), file, true);
  if (!ScanningUtils::NamesSourceFile(file, ctx->source->key)) return QDRE_REG_WALK_CONTINUE;
  AddREItemTrace(ctx->source, item, true);
  return QDRE_WALK_STOP;
}

bool ScanningUtils::CollectRERunEntryTraces(DWORD reHandle, QDRECallEntry reEntry, HKEY hive, FileTrace* source,
                                            const char* key) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (reEntry == nullptr || reHandle == 0) {
    log.LogError("%s: RE input pointers are NULL\n", kName);
    return false;
  }
  if (source == nullptr || key == nullptr || source->key.empty() || SinkOf(source->scanner, log, kName) == nullptr)
    return false;
  RegUserKeys locations;
  locations.Init(hive, key, AllUsers(), false);
  RECollectContext context{source, reHandle, reEntry};
  for (const auto& [locationKey, locationHive] : locations.keys) {
    const std::u16string wideKey = platform::Utf8ToUtf16(locationKey);
    RootkitRegistryWalkRequest request{
        1, 0, HiveWord(locationHive), wideKey.c_str(), nullptr, &ColllectRERunEntryCb, &context};
    reEntry(reHandle, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
  }
  locations.Clear();
  return true;
}

std::int32_t ColllectServiceEntryCb(std::int32_t kind, void* itemData, void* context) {
  static constexpr const char* kName = "ColllectServiceEntryCb";
  auto* ctx = static_cast<RECollectContext*>(context);
  const auto* item = static_cast<const RootkitRegistryItem*>(itemData);
  if (item == nullptr || ctx == nullptr || ctx->source == nullptr) {
    ScopeTrace log(kName);
    log.LogError("%s: bad input", kName);
    return QDRE_WALK_STOP;
  }
  std::string text;
  if (!ItemText(kind, item, text) || text.empty() || !platform::EqualsNoCase(ItemString(item->valueName), "ImagePath"))
    return QDRE_REG_WALK_CONTINUE;
  std::string file;
  FileUtils::ResolvePathEx(text.c_str(), file, false);
  if (file.empty()) FileUtils::ResolvePathEx(text.c_str(), file, true);
  if (!ScanningUtils::NamesSourceFile(file, ctx->source->key)) return QDRE_REG_WALK_CONTINUE;
  AddREItemTrace(ctx->source, item, false);
  return QDRE_WALK_STOP;
}

void ScanningUtils::CollectServiceRegKeys(DWORD reHandle, QDRECallEntry reEntry, FileTrace* source) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (reEntry == nullptr || reHandle == 0) {
    log.LogError("%s: RE input pointers are NULL\n", kName);
    return;
  }
  if (source == nullptr || source->threatId == 0 || source->key.empty()) {
    log.LogError("%s: Scanner pointer is NULL\n", kName);
    return;
  }
  if (SinkOf(source->scanner, log, kName) == nullptr) return;
  RECollectContext context{source, reHandle, reEntry};
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services";
  RootkitRegistryWalkRequest request{
      1, 0, HiveWord(HKEY_LOCAL_MACHINE), key.c_str(), &ColllectServiceEntryCb, &ColllectServiceEntryCb, &context};
  reEntry(reHandle, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
}
