/*
 * Matches the registry against the threat definitions in two passes and files a trace for each
 * hit. The first pass reads a list of hive and key lines, expands each into its real locations and
 * checks the key, its values and its direct subkeys. The second pass, run only with the rootkit
 * engine, lets the engine walk a fixed set of keys and checks what its callback receives. A
 * detected key is filed with everything found below it. Both passes pass the current threat,
 * detection type and optional flag to AddTrace through member fields, so these must be set before
 * a trace is added or a subtree walk starts.
 */
#include "engine/scanners/RegistryScanner.h"

#include <cstring>
#include <vector>

#include "engine/common/Limits.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

// Buffer size for enumerated names, and also the limit: a name of 2047 UTF-16 units is still
// checked, one of 2048 is passed over.
constexpr DWORD kNameChars = 2048;
// Engine texts are read up to this many units: a missing terminator cannot run away.

constexpr const char* kRootkitKeys[] = {
    "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE",
    "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCEEX",
    "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN",
    "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICESONCE",
    "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNSERVICES",
    "SYSTEM\\CurrentControlSet\\Services",
};
// Must stay equal to the services entry in kRootkitKeys. The list pass skips definitions under
// this prefix when the engine is in use and relies on the engine pass to cover that tree.
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

std::string Narrow(const QDREWChar* text) { return platform::Narrow(text, kMaxPointedTextUnits); }

HKEY HiveOf(std::uint32_t handle) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(handle)); }
// Keeps the low 32 bits, the width the engine's records use for a hive; HKEY_LOCAL_MACHINE becomes
// 0x80000002.
std::uint32_t HandleOf(HKEY hive) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hive)); }

std::size_t RegistryCounter() { return static_cast<std::size_t>(trace_kinds::kRegistry.counterIndex); }

// An empty parent stands for the hive root and must not give a leading backslash: "" and "Run"
// give "Run", while "SOFTWARE" and "Run" give "SOFTWARE\Run".
std::string ChildPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

// Expandable strings are text like plain ones: their data are matched the same way.
int QueryType(DWORD type, const void* data) {
  // Only a lookup that carries data is folded, so REG_EXPAND_SZ (2) becomes REG_SZ (1) with data
  // and stays 2 for a check by name alone. Traces are filed with the unfolded type.
  return data != nullptr && type == REG_EXPAND_SZ ? static_cast<int>(REG_SZ) : static_cast<int>(type);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

RegistryScanner::RegistryScanner() { ResetOwn(); }

RegistryScanner::~RegistryScanner() = default;

// The threat id of -1 matters: AddTrace files nothing for an id of zero or less, so no trace can
// be added before a match has set a real one.
void RegistryScanner::ResetOwn() {
  stageEntry_ = nullptr;
  detailEntry_ = nullptr;
  scanRegistry = false;
  currentThreatId = -1;
  currentDetectionType = -1;
  currentOptionalScan = 0;
}

void RegistryScanner::ResetState() {
  Scanner::ResetState();
  ResetOwn();
}

bool RegistryScanner::Create() {
  const char* name = HW_LOG_NAME;
  try {
    return Scanner::Create();
  } catch (...) {
    ScopeTrace trace(name);
    trace.LogError("%s: Caught exception\n", name);
    return false;
  }
}

// Reads the options, starts the engine if asked, runs the list pass and then the engine pass. Once
// scanning is set, every return goes through finish, which drops the callbacks fetched for this
// run and clears the flag again.
std::int32_t RegistryScanner::Scan() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!ScanInputsSet(trace, name)) return kScanFailed;
  scanning = true;
  stageEntry_ = GetScanStageEntry();
  detailEntry_ = GetScanDetailEntry();
  auto finish = [this](std::int32_t result) {
    stageEntry_ = nullptr;
    detailEntry_ = nullptr;
    scanning = false;
    return result;
  };
  if (!options->GetOption(QDFW_SCAN_REGISTRY, &scanRegistry)) {
    trace.LogError("%s: Failed in reading scan option", name);
    return finish(kScanFailed);
  }
  stage = QDFW_STAGE_REGISTRY;
  if (!scanRegistry) return finish(kScanSuccess);

  trace.LogMessage("%s: Starting registry scan", name);
  bool useEngine = false;
  options->GetOption(QDFW_SCAN_ROOTKITS, &useEngine);
  if (stageEntry_ != nullptr) stageEntry_(static_cast<void*>(options->GetOwner()), QDFW_STAGE_REGISTRY);
  // Has to be settled before the list pass, because ScanRegKeyDef leaves out the services tree
  // when this flag is set and AddAllSubKeys picks its way of walking by the engine's entry and
  // handle.
  rootkitEngineInUse = useEngine && InitScanRootkitEngine();

  std::int32_t result = ScanRegistryKeys();
  // A failed pass ends the whole run; definitions without a key list must not stop the
  // passes after this one, so the failure is logged (above) and the run goes on.
  if (result == kScanFailed) {
    result = kScanSuccess;
  } else if (rootkitEngineInUse && result == kScanSuccess) {
    // Reached only after a list pass that succeeded; an aborted one keeps its result and the
    // engine walk is not started.
    result = ScanRootkitRegistry();
  }
  // Released only after both passes, since the list pass also uses the engine to walk below
  // detected keys.
  if (reHandle != 0) ReleaseScanRootkitEngine();
  rootkitEngineInUse = false;
  trace.LogMessage("%s: Registry scan complete; result = %s", name, GetScanResultName(result));
  return finish(result);
}

std::int32_t RegistryScanner::ScanRegistryKeys() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  LurcaInterface* lurca = GetLurcaInterface();
  const bool walked = lurca != nullptr && lurca->WalkLinesInFile(kRegistryKeysFile, &RegKeyScanCallback, this);
  if (!walked) trace.LogError("%s: error in walking reg key file <%s>", name, kRegistryKeysFile);
  // Tested before the walk's own result, so that an abort is not returned as a failure, which Scan
  // would turn into success.
  if (IsAborted()) return kScanAborted;
  return walked ? kScanSuccess : kScanFailed;
}

bool RegistryScanner::RegKeyScanCallback(std::string_view line, void* context) {
  const char* name = HW_LOG_NAME;
  auto* scanner = static_cast<RegistryScanner*>(context);
  if (!TakeListLine(name, scanner, line)) return false;
  // A line that is empty once TakeListLine is done with it counts as handled; false comes back
  // only when the list must not be read further.
  return line.empty() || scanner->ScanRegKeyDef(line);
}

// Splits a line at its first backslash: "HKEY_LOCAL_MACHINE\SOFTWARE\X" gives that hive and the
// key "SOFTWARE\X". A line without a backslash is all hive name with an empty key. A malformed
// line is logged and answered with true, so one bad definition doesn't end the pass; false means
// the scan was aborted.
bool RegistryScanner::ScanRegKeyDef(std::string_view line) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  const std::size_t slash = line.find('\\');
  const std::string hiveName(line.substr(0, slash));
  const std::string key = slash == std::string_view::npos ? std::string() : std::string(line.substr(slash + 1));
  const HKEY hive = RegistryUtils::GetHiveFromFullName(hiveName.c_str());
  if (hive == nullptr) {
    if (slash == std::string_view::npos) {
      trace.LogDebug("%s: badly formatted reg path<%s>, ignoring it!", name, std::string(line));
    } else {
      trace.LogDebug("%s: bad hive<%s>, ignoring it!", name, hiveName);
    }
    return true;
  }
  trace.LogDebug("Hive<%s> Key<%s>>\n", hiveName, key);
  // The engine phase walks the services tree itself, hidden entries included.
  if (rootkitEngineInUse && StartsWithNoCase(key, kServicesKey)) return true;

  bool allUsers = false;
  options->GetOption(QDFW_SCAN_ALL_USERS, &allUsers);
  RegUserKeys locations;
  // One definition can stand for several real places, for instance one per user when all users are
  // asked for. Each place is read under its own hive and key but matched under the definition's.
  locations.Init(hive, key.c_str(), {.allUsers = allUsers});
  for (const auto& [locationKey, locationHive] : locations.keys) {
    if (!ReportItemScanned(locationHive, locationKey)) {
      trace.LogDebug("%s: reg key scanning was aborted", name);
      return false;
    }
    if (!ScanRegKey(locationHive, hive, locationKey, key)) {
      trace.LogMessage("%s: failed to scan hive<%s> key<%s> OR scanning was aborted!", name,
                       RegistryUtils::GetHiveFullName(locationHive), locationKey);
      return false;
    }
  }
  return true;
}

// Takes two paths: hive and key say where to read and what a trace names, defHive and defKey are
// what the definitions are asked about. Both grow by the same child name, so they stay in step. A
// key that is absent or can't be opened is not an error; false is returned only on abort.
bool RegistryScanner::ScanRegKey(HKEY hive, HKEY defHive, const std::string& key, const std::string& defKey) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!RegistryUtils::RegistryKeyExists(hive, key.c_str())) return true;
  // A detected key has already been filed with its whole subtree, so checking its values and
  // subkeys one by one would only file them again.
  if (CheckRegKey(hive, defHive, key, defKey)) return !IsAborted();

  platform::UniqueKey open;
  LONG rc = platform::RegOpenKeyEx(hive, key, 0, KEY_READ, open.put());
  if (rc != ERROR_SUCCESS) {
    trace.LogError("%s: RegOpenKeyEx failed. regRc=%ld\n", name, rc);
    return true;
  }
  std::string entry;
  for (DWORD index = 0; !IsAborted(); ++index) {
    DWORD type = REG_NONE;
    rc = platform::RegEnumValue(open.get(), index, entry, kNameChars, &type, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // The name didn't fit the buffer. Only this entry is skipped, as the loop still moves on to
    // the next index; other errors end the value loop but leave the subkeys to be tried.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) {
      trace.LogError("%s: RegEnumValue returned failed. regRc=%ld\n", name, rc);
      break;
    }
    if (platform::Utf16Length(entry) >= kNameChars) continue;
    // First asks by name and type alone, which needs no read of the data. A hit skips the second
    // check, so one value isn't filed twice.
    if (CheckRegValue(hive, defHive, key, defKey, {.name = entry.c_str(), .type = type})) continue;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::vector<BYTE> data;
    // Kept apart from the enumerated type because the value can change between the two calls; the
    // type that came with the data is the one to match it by.
    DWORD readType = type;
    if (RegistryUtils::QueryRegistryValueFromKey(open.get(), entry.c_str(), &readType, data) == 0 && !data.empty()) {
      CheckRegValue(
          hive, defHive, key, defKey,
          {.name = entry.c_str(), .type = readType, .data = data.data(), .size = static_cast<DWORD>(data.size())});
    }
  }
  // Goes one level down only. A child's values and own subkeys are not looked at unless the child
  // itself is a threat, in which case CheckRegKey files all of them.
  for (DWORD index = 0; !IsAborted(); ++index) {
    rc = platform::RegEnumKeyEx(open.get(), index, entry, kNameChars);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) {
      trace.LogError("%s: RegEnumKey returned failed. regRc=%ld", name, rc);
      break;
    }
    if (platform::Utf16Length(entry) >= kNameChars) continue;
    const std::string child = ChildPath(key, entry);
    if (!ReportItemScanned(hive, child)) {
      trace.LogDebug("%s: scanning was aborted!", name);
      return false;
    }
    // The result isn't needed: a hit is already filed, and an abort raised meanwhile is seen by
    // the loop condition and the final return.
    CheckRegKey(hive, defHive, child, ChildPath(defKey, entry));
  }
  return !IsAborted();
}

// Asks about the definition's path but files the real one. A threat id of 0 counts as no match
// even when the lookup reports one. The type and optional flag are set before AddAllSubKeys
// because the traces added during its walk read them from the fields.
bool RegistryScanner::CheckRegKey(HKEY hive, HKEY defHive, const std::string& key, const std::string& defKey) {
  DWORD threatId = 0;
  std::int16_t optional = 0;
  if (!scanningUtils->IsRegistryTraceThreat({.hive = defHive, .key = defKey.c_str()}, &threatId, &optional) ||
      threatId == 0) {
    return false;
  }
  currentDetectionType = kDetectionByPathLookup;
  currentOptionalScan = optional;
  AddAllSubKeys(hive, key, threatId);
  return true;
}

// Called with data or without; without, data is null and size 0, and only the name and type can
// decide. On a hit one trace is filed, for this value alone.
bool RegistryScanner::CheckRegValue(HKEY hive, HKEY defHive, const std::string& key, const std::string& defKey,
                                    const ListedValue& value) {
  const auto& [valueName, type, data, size] = value;
  DWORD threatId = 0;
  std::int16_t optional = 0;
  if (!scanningUtils->IsRegistryTraceThreat({.hive = defHive,
                                             .key = defKey.c_str(),
                                             .valueName = valueName,
                                             .valueType = QueryType(type, data),
                                             .data = data,
                                             .dataSize = size},
                                            &threatId, &optional) ||
      threatId == 0) {
    return false;
  }
  currentThreatId = threatId;
  currentDetectionType = kDetectionByPathLookup;
  currentOptionalScan = optional;
  AddTrace(hive, key, valueName, static_cast<std::int32_t>(type));
  return true;
}

// Files one trace from the fields the caller has set. A null valueName with type -1 stands for the
// key itself, as opposed to one of its values.
void RegistryScanner::AddTrace(HKEY hive, const std::string& key, const char* valueName, std::int32_t valueType) {
  if (threatSink == nullptr || currentThreatId <= 0) return;
  RegistryTrace trace;
  trace.Init(hive, key.c_str(), valueName, valueType, nullptr);
  const auto threatId = static_cast<std::uint32_t>(currentThreatId);
  trace.threatId = threatId;
  trace.detectionType = static_cast<std::uint32_t>(currentDetectionType);
  trace.optionalScan = currentOptionalScan;
  threatSink->AddThreatTrace(threatId, trace, this);
}

// Files everything below the key and then the key itself, all under one threat id. Without the
// engine the walk uses the ordinary registry calls; with it, the engine does the walk. The two
// routes have separate callbacks, and both end in AddTrace.
bool RegistryScanner::AddAllSubKeys(HKEY hive, const std::string& key, DWORD threatId) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  currentThreatId = threatId;
  if (reEntry == nullptr || reHandle == 0) {
    int cbResult = 0;
    if (RegistryUtils::RecursiveRegistryWalkThru(hive, key.c_str(),
                                                 {.cbResult = &cbResult,
                                                  .cbData = this,
                                                  .onValue = &RecursiveRegValueFoundCb,
                                                  .onSubKey = &RecursiveRegSubKeyFoundCb}) != 0) {
      trace.LogError("%s: RecursiveRegistryWalkThru failed", name);
      return false;
    }
  } else {
    // The scanner's own handle may be inside a walk already.
    const DWORD handle = GetNewREHandle(reEntry);
    if (handle == 0) {
      trace.LogError("%s: unable to get RE handle", name);
    } else {
      // Must outlive the engine call below, because the request holds only a pointer to its text.
      const std::u16string wideKey = platform::Utf8ToUtf16(key);
      RootkitRegistryWalkRequest request{
          1,   0, HandleOf(hive), wideKey.c_str(), &RecursiveRootkitRegValueFoundCb, &RecursiveRootkitRegValueFoundCb,
          this};
      const int status = reEntry(handle, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
      if (status != 0) trace.LogWarning("%s: Registry scanning returned status=%d\n", name, status);
      reEntry(handle, 3, nullptr, nullptr);
    }
  }
  currentThreatId = threatId;
  AddTrace(hive, key, nullptr, -1);
  return true;
}

// Files each value under the threat AddAllSubKeys has set. The abort flag is tested again after
// the trace is added, so an abort raised while filing stops the walk without waiting for another
// item.
int RegistryScanner::RecursiveRegValueFoundCb(HKEY hive, const char* keyPath, const char* valueName, DWORD type,
                                              const BYTE*, DWORD, int*, void* cbData) {
  auto* scanner = static_cast<RegistryScanner*>(cbData);
  if (scanner == nullptr || keyPath == nullptr || valueName == nullptr) return kRegWalkContinue;
  if (scanner->IsAborted()) return kRegWalkStop;
  scanner->AddTrace(hive, keyPath, valueName, static_cast<std::int32_t>(type));
  return scanner->IsAborted() ? kRegWalkStop : kRegWalkContinue;
}

int RegistryScanner::RecursiveRegSubKeyFoundCb(HKEY hive, const char* keyPath, const char* subKeyName, int*,
                                               void* cbData) {
  auto* scanner = static_cast<RegistryScanner*>(cbData);
  if (scanner == nullptr || keyPath == nullptr || subKeyName == nullptr) return kRegWalkContinue;
  if (scanner->IsAborted()) return kRegWalkStop;
  scanner->AddTrace(hive, ChildPath(keyPath, subKeyName), nullptr, -1);
  return scanner->IsAborted() ? kRegWalkStop : kRegWalkContinue;
}

// Serves as both callbacks of the engine request, so the item type decides which path field is
// read: subKeyPath for a key, keyPath with valueName for a value. Nothing is matched here, as all
// that lies under a detected key belongs to its threat. An item with an empty name is logged and
// passed over; a missing record or scanner stops the walk.
std::int32_t RegistryScanner::RecursiveRootkitRegValueFoundCb(std::int32_t itemType, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  auto* scanner = static_cast<RegistryScanner*>(context);
  const auto* record = static_cast<const RootkitRegistryItem*>(item);
  if (scanner == nullptr || record == nullptr) {
    ScopeTrace trace(name);
    trace.LogError("%s: bad input", name);
    return QDRE_WALK_STOP;
  }
  if (scanner->IsAborted()) return QDRE_WALK_STOP;
  const HKEY hive = HiveOf(record->hive);
  if (itemType == QDRE_ITEM_KEY) {
    const std::string key = Narrow(record->subKeyPath);
    if (key.empty()) {
      ScopeTrace trace(name);
      trace.LogWarning("%s: bad registry key for item type key", name);
      return QDRE_REG_WALK_CONTINUE;
    }
    scanner->AddTrace(hive, key, nullptr, -1);
  } else if (itemType == QDRE_ITEM_VALUE) {
    const std::string key = Narrow(record->keyPath);
    const std::string value = Narrow(record->valueName);
    if (key.empty() || value.empty()) {
      ScopeTrace trace(name);
      trace.LogWarning("%s: bad registry key for item type key value", name);
      return QDRE_REG_WALK_CONTINUE;
    }
    scanner->AddTrace(hive, key, value.c_str(), static_cast<std::int32_t>(record->valueType));
  } else {
    ScopeTrace trace(name);
    trace.LogError("%s: bad registry item type", name);
  }
  return scanner->IsAborted() ? QDRE_WALK_STOP : QDRE_REG_WALK_CONTINUE;
}

// Counts the item, then tells the progress callback, unless the text is the same as last time. Ten
// values of one key reported in a row by the engine add ten to the counter but give one callback.
// A callback that answers FALSE requests the abort, and the return value tells the caller whether
// to go on.
bool RegistryScanner::ReportItemScanned(HKEY hive, const std::string& key) {
  const char* name = HW_LOG_NAME;
  std::uint32_t scanned = 0;
  std::uint32_t found = 0;
  if (scannerStats != nullptr) {
    scannerStats->IncTracesScanned(RegistryCounter());
    scanned = scannerStats->GetTracesScanned(RegistryCounter());
    found = scannerStats->GetTracesFound(RegistryCounter());
  }
  std::string text;
  if (const char* hiveName = RegistryUtils::GetHiveFullName(hive)) text = std::string(hiveName) + "\\";
  if (!key.empty()) text += key + "\\";
  if (text != lastReportedText && detailEntry_ != nullptr) {
    void* owner = options != nullptr ? static_cast<void*>(options->GetOwner()) : nullptr;
    if (detailEntry_(owner, QDFW_STAGE_REGISTRY, trace_kinds::kRegistry.kind, nullptr, text.c_str(), nullptr, 0,
                     static_cast<std::int32_t>(scanned), static_cast<std::int32_t>(found)) == FALSE) {
      ScopeTrace trace(name);
      trace.LogDebug("%s: callback returned FALSE, aborting scan!", name);
      RequestAbort();
    }
  }
  lastReportedText = std::move(text);
  return !IsAborted();
}

std::int32_t RegistryScanner::ScanRootkitRegistry() {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (reEntry == nullptr || reHandle == 0) return kScanSuccess;
  for (const char* key : kRootkitKeys) {
    if (IsAborted()) return kScanAborted;
    const std::u16string wideKey = platform::Utf8ToUtf16(key);
    RootkitRegistryWalkRequest request{1,
                                       0,
                                       HandleOf(HKEY_LOCAL_MACHINE),
                                       wideKey.c_str(),
                                       &RegistryRootkitScanCallback,
                                       &RegistryRootkitScanCallback,
                                       this};
    const int status = reEntry(reHandle, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
    if (status != 0) {
      trace.LogWarning("Registry scanning returned status=%d, hive=0x%X, key=%s\n", status,
                       HandleOf(HKEY_LOCAL_MACHINE), key);
      // Only a stopped walk ends the pass. Any other status is logged and the next key is still
      // walked, so one unreadable tree doesn't cost the rest.
      if (status == QDRE_STATUS_STOPPED) return kScanAborted;
    }
  }
  return IsAborted() ? kScanAborted : kScanSuccess;
}

// Matches each item of the engine's walk under the path the engine gives, with no separate
// definition path. A detected value gives one trace; a detected key goes to AddAllSubKeys, which
// starts a second walk on a new handle while this one is still in progress.
std::int32_t RegistryScanner::RegistryRootkitScanCallback(std::int32_t itemType, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  auto* scanner = static_cast<RegistryScanner*>(context);
  const auto* record = static_cast<const RootkitRegistryItem*>(item);
  if (scanner == nullptr || record == nullptr) {
    ScopeTrace trace(name);
    trace.LogError("%s: bad input", name);
    return QDRE_WALK_STOP;
  }
  if (scanner->IsAborted()) return QDRE_WALK_STOP;
  const HKEY hive = HiveOf(record->hive);
  const std::string key = Narrow(itemType == QDRE_ITEM_VALUE ? record->keyPath : record->subKeyPath);
  const std::string value = Narrow(record->valueName);
  if (!scanner->ReportItemScanned(hive, key)) return QDRE_WALK_STOP;
  // The data size is the engine's word; no data means none.
  const DWORD size = record->data != nullptr ? record->dataSize : 0;
  DWORD threatId = 0;
  std::int16_t optional = 0;
  const bool isValue = itemType == QDRE_ITEM_VALUE;
  // The returned flag isn't used: threatId starts at 0 and a non-zero id afterwards is the match.
  // A key is asked about with type -1.
  scanner->scanningUtils->IsRegistryTraceThreat({.hive = hive,
                                                 .key = key.c_str(),
                                                 .valueName = value.c_str(),
                                                 .valueType = isValue ? QueryType(record->valueType, record->data) : -1,
                                                 .data = record->data,
                                                 .dataSize = size},
                                                &threatId, &optional);
  if (threatId != 0) {
    scanner->currentDetectionType = kDetectionByPathLookup;
    scanner->currentOptionalScan = optional;
    if (isValue) {
      scanner->currentThreatId = threatId;
      scanner->AddTrace(hive, key, value.c_str(), static_cast<std::int32_t>(record->valueType));
    } else {
      scanner->AddAllSubKeys(hive, key, threatId);
    }
  }
  return scanner->IsAborted() ? QDRE_WALK_STOP : QDRE_REG_WALK_CONTINUE;
}
