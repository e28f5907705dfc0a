#include "engine/threat/RegistryTrace.h"

#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/ScanInterfaces.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr const char* kDistributionUnits = "SOFTWARE\\MICROSOFT\\CODE STORE DATABASE\\DISTRIBUTION UNITS";

const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

RegistryTrace::RegistryTrace() : hive(nullptr), valueType(-1) {}

void RegistryTrace::SetDefaults() {
  Trace::SetDefaults();
  Init(nullptr, nullptr, nullptr, -1, nullptr);
}

void RegistryTrace::Init(HKEY hiveIn, const char* keyIn, const char* valueNameIn, std::int32_t valueTypeIn,
                         const char* valueDataIn) {
  hive = hiveIn;
  keyPath = keyIn ? keyIn : "";
  valueName = valueNameIn ? valueNameIn : "";
  valueType = valueTypeIn;
  valueData = valueDataIn ? valueDataIn : "";
}

std::unique_ptr<Trace> RegistryTrace::Clone() const {
  return CloneAs<RegistryTrace>("RegistryTrace::Clone", "RegistryTrace", [this](RegistryTrace& copy) {
    copy.key = key;
    copy.data = data;
    copy.hive = hive;
    copy.keyPath = keyPath;
    copy.valueName = valueName;
    copy.valueType = valueType;
    copy.valueData = valueData;
    // A value only the rootkit engine sees must still say so in the results.
    copy.hidden = hidden;
  });
}

void RegistryTrace::BuildTraceKey(std::string& out) const {
  out.clear();
  const char* hiveName = RegistryUtils::GetHiveFullName(hive);
  if (hiveName == nullptr || keyPath.empty()) return;
  out = hiveName;
  out += '\\';
  out += keyPath;
  if (!valueName.empty()) {
    if (out.back() != '\\') out += '\\';
    out += valueName;
  }
  out += ' ';
  out += std::to_string(valueType);
}

std::string_view RegistryTrace::TraceKeyView(std::string& scratch) const {
  BuildTraceKey(scratch);
  return scratch;
}

std::string RegistryTrace::GetTraceData() const { return valueData + std::to_string(valueType); }

void RegistryTrace::AddToRebootCleaner(RebootCleanerSetup* setup) {
  if (setup == nullptr || hive == nullptr || keyPath.empty()) return;
  setup->AddRegEntryForRebootCleaner(hive, keyPath.c_str(), valueName.c_str(), IsWholeKey());
}

// ---------------------------------------------------------------------------------------
// Derivatives

void RegistryTrace::CollectDerivatives(std::uint32_t threatIdIn, Scanner* scannerIn) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (scannerIn == nullptr || scannerIn->threatSink == nullptr || scannerIn->scanningUtils == nullptr ||
      scannerIn->scanningUtils->utils == nullptr) {
    log.LogError("%s: Unexpected null value of Scanner pointer\n", kName);
    return;
  }
  DuviroDigineUtils* utils = scannerIn->scanningUtils->utils;
  FileTrace file;
  file.CopyTraceInfo(this);
  file.threatId = threatIdIn;
  const LocatedFile located = utils->GetFilePathfromRegistryLocations(
      scannerIn->reHandle, scannerIn->reEntry,
      {.hive = hive, .key = keyPath.c_str(), .valueName = TextOrNull(valueName), .valueData = TextOrNull(valueData)});
  if (!located.path.empty()) {
    file.Init(located.path.c_str(), {.hidden = located.hidden, .computeMD5 = true});
    file.isDerived = true;
    scannerIn->threatSink->AddThreatTrace(threatIdIn, file, scannerIn);
  }
  std::string upper = keyPath;
  StringManipUtils::ToUpper(upper);
  if (upper.find(kDistributionUnits) == std::string::npos || upper.empty() || upper.back() != '}') return;
  std::string inf;
  const std::string download = upper + "\\DOWNLOADINFORMATION";
  if (!RegistryUtils::GetStringValueEx(hive, download.c_str(), "INF", inf) || inf.empty()) return;
  FileTrace infFile;
  infFile.CopyTraceInfo(this);
  infFile.threatId = threatIdIn;
  infFile.Init(inf.c_str(), {.computeMD5 = true});
  infFile.isDerived = true;
  scannerIn->threatSink->AddThreatTrace(threatIdIn, infFile, scannerIn);
}

// ---------------------------------------------------------------------------------------
// Cleaning

int RegistryTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  CleaningUtils* cleaning = cleaningContext != nullptr ? cleaningContext->cleaningUtils : nullptr;
  if (cleaning == nullptr) {
    log.LogError("%s: no cleaning context for <%s>\n", kName, GetTraceKey());
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  if (IsFalsePositive(cleaning->utils)) return 1;
  std::string display;
  BuildTraceKey(display);
  if (!display.empty() && !cleaning->ReportCleanerProgress(GetTraceType(), display.c_str())) {
    log.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  int result = 1;
  LocatedFile located;
  if (cleaning->utils != nullptr) {
    located = cleaning->utils->GetFilePathfromRegistryLocations(
        cleaning->reHandle, cleaning->reEntry,
        {.hive = hive, .key = keyPath.c_str(), .valueName = TextOrNull(valueName), .valueData = TextOrNull(valueData)});
  }
  if (!located.path.empty()) {
    const std::string& path = located.path;
    FileTrace file;
    file.threatId = threatId;
    file.cleaningContext = cleaningContext;
    log.LogMessage("%s: Cleaning0 filePath=%s", kName, path);
    file.Init(path.c_str(), {.hidden = located.hidden, .computeMD5 = true});
    result = file.QuarantineAsType(trace_kinds::kFile.kind);
    if (result != 1) {
      log.LogError("%s: Failed to quarantine threat trace<%s>, threatId<%u>", kName, path, threatId);
    }
  }
  CleanRegistryLocation();
  return result;
}

void RegistryTrace::CleanRegistryLocation() {
  static constexpr const char* kName = "RegistryTrace::Quarantine";
  ScopeTrace log(kName);
  if (hive == nullptr || keyPath.empty()) return;
  CleaningUtils& cleaning = *cleaningContext->cleaningUtils;
  RegistryFix* fix = cleaning.GetRegistryFix();
  if (fix == nullptr) {
    // Without a record the deletion could not be undone.
    log.LogError("%s: no quarantine record for <%s>\n", kName, GetTraceKey());
    return;
  }
  DuviroDigineUtils* utils = cleaning.utils;
  const bool throughEngine = utils != nullptr && cleaning.reEntry != nullptr && cleaning.reHandle != 0;
  const char* name = valueName.c_str();
  if (!valueName.empty() && !valueData.empty()) {
    DWORD type = REG_NONE;
    std::vector<BYTE> current;
    const int read = throughEngine ? utils->REQueryRegistryValue(cleaning.reHandle, cleaning.reEntry, hive,
                                                                 keyPath.c_str(), name, &type, current)
                                   : RegistryUtils::QueryRegistryValueEx(hive, keyPath.c_str(), name, &type, current);
    std::string currentHex;
    // A value that holds other data now is no longer the threat's: leave it alone.
    if (read == 0 && !current.empty() && StringManipUtils::HexEncode(current.data(), current.size(), currentHex) &&
        platform::EqualsNoCase(currentHex, valueData)) {
      log.LogMessage("%s: Cleaning1 hive=0x%X key=%s valueName=%s valueType=%ld", kName, hive, keyPath, valueName,
                     static_cast<std::int32_t>(type));
      fix->RegDelExistingValue(hive, keyPath.c_str(), name,
                               {.type = type, .data = current.data(), .size = static_cast<DWORD>(current.size())}, 0);
    }
    return;
  }
  if (!IsWholeKey()) {
    const bool exists = throughEngine ? utils->RERegistryValueExists(cleaning.reHandle, cleaning.reEntry, hive,
                                                                     keyPath.c_str(), name, nullptr)
                                      : RegistryUtils::RegistryValueNameExists(hive, keyPath.c_str(), name, nullptr);
    if (exists) {
      log.LogMessage("%s: Cleaning2 hive=0x%X key=%s valueName=%s valueType=%ld", kName, hive, keyPath, valueName,
                     valueType);
      fix->RegDelValue1(hive, keyPath.c_str(), name, 0);
    }
    return;
  }
  DWORD error = 0;
  const bool exists =
      throughEngine ? utils->RERegistryKeyExists(cleaning.reHandle, cleaning.reEntry, hive, keyPath.c_str(), &error)
                    : RegistryUtils::RegistryKeyExists(hive, keyPath.c_str());
  if (exists) {
    log.LogMessage("%s: Cleaning3 hive=0x%X key=%s", kName, hive, keyPath);
    fix->RecurseDeleteKey(hive, keyPath.c_str(), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Document form

bool RegistryTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    log.LogError("%s: peParent=%X are NULL", kName, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  const char* hiveName = RegistryUtils::GetHiveFullName(hive);
  if (hiveName == nullptr) {
    ScopeTrace(kName).LogError("%s: TranslateToFullRootKey returned NULL", kName);
    return false;
  }
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  return AddTraceAttribute(parser, element, "hive", std::string_view(hiveName)) &&
         AddTraceAttribute(parser, element, "key", std::string_view(keyPath)) &&
         AddTraceAttribute(parser, element, "valueType", static_cast<std::uint32_t>(valueType), {.isSigned = true}) &&
         AddTraceAttribute(parser, element, "valueName", std::string_view(valueName));
}

bool RegistryTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  bool result = false;
  std::string hiveName;
  GetTraceAttribute(attributes, "hive", hiveName);
  // Only full names: a document never carries the short forms.
  hive = RegistryUtils::GetHiveFromFullName(hiveName.c_str());
  if (hive == nullptr) log.LogError("%s: hive str<%s> invalid", kName, hiveName);
  if (!GetTraceAttribute(attributes, "key", keyPath) || keyPath.empty()) {
    log.LogError("%s: key value not found or empty", kName);
  } else {
    GetTraceAttribute(attributes, "hidden", hidden);
    std::uint32_t type = 0;
    if (!GetTraceAttribute(attributes, "valueType", type, {.isSigned = true})) {
      log.LogError("%s: value not found", kName);
    } else {
      valueType = static_cast<std::int32_t>(type);
      result = GetTraceAttribute(attributes, "valueName", valueName);
      if (!result) log.LogError("%s: value name not found", kName);
    }
  }
  if (hive == nullptr || keyPath.empty()) {
    log.LogError("%s: reghive not set or regkey=%s is empty", kName, keyPath);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  return result;
}

const TraceKindInfo& RegistryTrace::KindInfo() const { return trace_kinds::kRegistry; }
