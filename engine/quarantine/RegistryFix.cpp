#include "engine/quarantine/RegistryFix.h"

#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/Limits.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/RegistryTrace.h"
#include "include/TraceKinds.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace quarantine {

namespace {

constexpr DWORD kErrorRegistryRead = 16004;
constexpr int kEventKeyDeleteFailed = 36;
constexpr int kEventValueDeleteFailed = 37;

const char* Text(const char* text) { return text != nullptr ? text : ""; }
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

std::string HexText(const BYTE* data, DWORD size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (data == nullptr || size == 0) return out;
  out.reserve(std::size_t{size} * 2);
  for (DWORD i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// "HKLM\key" or "HKLM\key\value": the registry path of events and logs.
std::string PathText(HKEY hive, const char* key, const char* valueName) {
  std::string text = RegistryUtils::LocationText(hive, key);
  if (valueName != nullptr) {
    text += '\\';
    text += valueName;
  }
  return text;
}

void SendEvent(int action, const std::string& item, DWORD error) {
  CommonTrace::GetInstance().SendEngineEvent(action, item.c_str(), static_cast<int>(error));
}

void ScheduleForNextBoot(DuviroDigineUtils* utils, HKEY hive, const char* key, const char* valueName, bool wholeKey) {
  if (utils != nullptr && utils->pRebootCleanerSetup != nullptr) {
    utils->pRebootCleanerSetup->AddRegEntryForRebootCleaner(hive, key, valueName, wholeKey);
  }
}

std::uint32_t HiveWord(HKEY hive) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hive)); }
HKEY HiveFromWord(std::uint32_t word) { return reinterpret_cast<HKEY>(std::uintptr_t{word}); }

// A wide text of a rootkit-engine item, read no further than its terminator or the limit.
bool ReadItemText(const QDREWChar* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  std::size_t n = 0;
  while (n < kMaxPointedTextUnits && text[n] != 0) ++n;
  if (n == kMaxPointedTextUnits) return false;
  out = platform::Utf16ToUtf8(std::u16string_view(text, n));
  return true;
}

// Counts nested key operations, so that the failure mark lives for one top-level call.
class Nesting {
 public:
  Nesting(int& depth, bool& failed) : depth_(depth) {
    if (depth_++ == 0) failed = false;
  }
  ~Nesting() { --depth_; }

 private:
  int& depth_;
};

}  // namespace

void RegistryFix::SetDefaults() {
  CleanerFix::SetDefaults();
  reHandle_ = 0;
  reEntry_ = nullptr;
  lastFix_ = XmlNode();
  recordFailed_ = false;
  depth_ = 0;
  lastValueStayed_ = false;
}

bool RegistryFix::CommitFix(XmlNode fix) {
  if (record_ != nullptr && record_->CommitRecord()) return true;
  if (fix) fix.parent().remove_child(fix);
  lastFix_ = XmlNode();
  return false;
}

bool RegistryFix::ValueExists(HKEY hive, const char* key, const char* valueName) {
  if (HasRootkitEngine())
    return utils_->RERegistryValueExists(reHandle_, reEntry_, hive, key, Text(valueName), nullptr);
  return RegistryUtils::RegistryValueNameExists(hive, key, valueName, nullptr);
}

bool RegistryFix::KeyExists(HKEY hive, const char* key) {
  if (HasRootkitEngine()) return utils_->RERegistryKeyExists(reHandle_, reEntry_, hive, key, nullptr);
  return RegistryUtils::RegistryKeyExists(hive, key);
}

void RegistryFix::ScheduleKey(HKEY hive, const char* key) {
  SendEvent(kEventKeyDeleteFailed, PathText(hive, key, nullptr), platform::GetLastError());
  ScheduleForNextBoot(utils_, hive, key, nullptr, true);
}

bool RegistryFix::RegSetNewValue(HKEY hive, const char* key, const char* valueName, const RegValueData& value,
                                 bool createKey) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const auto [type, data, size] = value;
  if (valueName == nullptr && type != REG_SZ) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Bad input comination of valueName and valueType", kName);
    return false;
  }
  if ((size != 0 && data == nullptr) || (size == 0 && data != nullptr)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Bad input comination of valueSize<%lu> and valueData=%X", kName, size, data);
    return false;
  }
  if (hive == nullptr || Empty(key)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Bad input comination of hive<0x%X> and key<%X>", kName, hive, key);
    return false;
  }
  DWORD oldType = REG_NONE;
  std::vector<BYTE> oldData;
  const int read = RegistryUtils::QueryRegistryValueEx(hive, key, valueName, &oldType, oldData);
  if (read < 0) {
    trace.LogError("%s: Error in reading registry value rc=%d\n", kName, read);
    return false;
  }
  bool created = false;
  if (read == 1) {
    if (!createKey) return true;
    // The highest level that is missing is what gets created: its removal undoes it all.
    std::string topMissing = key;
    for (std::size_t slash = topMissing.find_last_of('\\'); slash != std::string::npos && slash > 0;
         slash = topMissing.find_last_of('\\')) {
      const std::string parent = topMissing.substr(0, slash);
      if (RegistryUtils::RegistryKeyExists(hive, parent.c_str())) break;
      topMissing = parent;
    }
    if (!TrackRegKeyCreate(hive, topMissing.c_str())) return false;
    if (!RegistryUtils::RegCreateNewSubKey(hive, key)) {
      trace.LogError("%s: failed to create subkey", kName);
      return false;
    }
    // The key's record covers the value: restoring it removes the whole created tree.
    created = true;
  }
  // A change is recorded (and made durable) before the value is written.
  XmlNode fix;
  if (!created) {
    const std::uint32_t action = read == 0 ? kRegValueModified : kRegValueCreated;
    const bool existed = read == 0;
    const RegValueData before{.type = existed ? oldType : REG_NONE,
                              .data = existed && !oldData.empty() ? oldData.data() : nullptr,
                              .size = existed ? static_cast<DWORD>(oldData.size()) : 0};
    if (!TrackRegValueChange(action,
                             {.hive = hive, .key = key, .valueName = valueName, .before = before, .after = value})) {
      return false;
    }
    fix = lastFix_;
  }
  if (!RegistryUtils::SetRegistryValue(hive, key, valueName, type, data, size)) {
    // Nothing changed: the fix would restore what is already there, and it goes again.
    if (fix) {
      fix.parent().remove_child(fix);
      if (record_ != nullptr) record_->CommitRecord();
    }
    return false;
  }
  return true;
}

bool RegistryFix::TrackRegValueChange(std::uint32_t actionType, const ValueChange& change) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const auto& [hive, key, valueName, before, after] = change;
  lastFix_ = XmlNode();
  if (!recording_) return true;
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (parser_ == nullptr || document == nullptr || !parent_) {
    trace.LogError("%s: pCXP=%X or pXMLDom=%X or peParent=%X are NULL\n", kName, parser_, document, parent_ ? 1 : 0);
    return false;
  }
  const char* hiveName = RegistryUtils::GetHiveFullName(hive);
  if (hiveName == nullptr || Empty(key)) {
    trace.LogError("%s: Unable to add attribute", kName);
    return false;
  }
  const auto [fix, original, quarantined] =
      TrackFix(document, {.traceType = trace_kinds::kRegistry.kind, .actionType = actionType});
  if (!fix) {
    trace.LogError("%s: TrackFix failed", kName);
    return false;
  }
  RegistryTrace location;
  location.Init(hive, key, valueName, static_cast<std::int32_t>(before.type), nullptr);
  std::string display;
  location.BuildTraceKey(display);
  const std::string oldTypeText = std::to_string(static_cast<std::int32_t>(before.type));
  const std::string newTypeText = std::to_string(static_cast<std::int32_t>(after.type));
  bool ok = CustomXMLParser::AddAttribute(document, fix, "dispValue", display) &&
            CustomXMLParser::AddAttribute(document, original, "hive", hiveName) &&
            CustomXMLParser::AddAttribute(document, original, "key", key) &&
            CustomXMLParser::AddAttribute(document, original, "valueName", Text(valueName)) &&
            CustomXMLParser::AddAttribute(document, original, "valueType", oldTypeText) &&
            CustomXMLParser::AddAttribute(document, original, "valueData", HexText(before.data, before.size)) &&
            CustomXMLParser::AddAttribute(document, quarantined, "hive", hiveName) &&
            CustomXMLParser::AddAttribute(document, quarantined, "key", key) &&
            CustomXMLParser::AddAttribute(document, quarantined, "valueName", Text(valueName)) &&
            CustomXMLParser::AddAttribute(document, quarantined, "valueType", newTypeText) &&
            CustomXMLParser::AddAttribute(document, quarantined, "valueData", HexText(after.data, after.size));
  if (!ok) {
    trace.LogError("%s: Unable to add attribute", kName);
    fix.parent().remove_child(fix);
    return false;
  }
  lastFix_ = fix;
  return CommitFix(fix);
}

bool RegistryFix::TrackRegKeyCreate(HKEY hive, const char* key) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  lastFix_ = XmlNode();
  if (!recording_) return true;
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  const char* abbreviation = RegistryUtils::GetHiveAbbrevName(hive);
  if (parser_ == nullptr || document == nullptr || !parent_ || Empty(key) || abbreviation == nullptr) {
    trace.LogError("%s: pCXP=%X or pXMLDom=%X or peParent=%X are NULL\n", kName, parser_, document, parent_ ? 1 : 0);
    return false;
  }
  const TrackedFix tracked =
      TrackFix(document, {.traceType = trace_kinds::kRegistry.kind, .actionType = kRegKeyCreated});
  const XmlNode fix = tracked.fix;
  const XmlNode original = tracked.original;
  if (!fix) {
    trace.LogError("%s: TrackFix failed", kName);
    return false;
  }
  RegistryTrace location;
  location.Init(hive, key, nullptr, -1, nullptr);
  std::string display;
  location.BuildTraceKey(display);
  if (!CustomXMLParser::AddAttribute(document, fix, "dispValue", display) ||
      !CustomXMLParser::AddAttribute(document, original, "hive", abbreviation) ||
      !CustomXMLParser::AddAttribute(document, original, "key", key)) {
    trace.LogError("%s: Unable to add attribute", kName);
    fix.parent().remove_child(fix);
    return false;
  }
  lastFix_ = fix;
  return CommitFix(fix);
}

bool RegistryFix::TrackKeyDelete(HKEY hive, const char* key) {
  const RegValueData none{.type = static_cast<DWORD>(-1)};
  return TrackRegValueChange(kRegKeyDeleted, {.hive = hive, .key = key, .before = none, .after = none});
}

BOOL RegistryFix::RegDelValue1(HKEY hive, const char* key, const char* valueName, int mode) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (hive == nullptr || Empty(key)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Bad input comination of hive<0x%X> and key<%X>", kName, hive, key);
    return FALSE;
  }
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  const int read = HasRootkitEngine()
                       ? utils_->REQueryRegistryValue(reHandle_, reEntry_, hive, key, Text(valueName), &type, data)
                       : RegistryUtils::QueryRegistryValueEx(hive, key, valueName, &type, data);
  if (read < 0) {
    trace.LogError("%s: Error in reading registry value rc=%d", kName, read);
    platform::SetLastError(kErrorRegistryRead);
    return FALSE;
  }
  if (read != 0) {
    trace.LogWarning("%s: eQryRc<%d> key<%s> or value<%s> does not exist", kName, read, key, Text(valueName));
    return TRUE;
  }
  return RegDelExistingValue(
      hive, key, valueName,
      {.type = type, .data = data.empty() ? nullptr : data.data(), .size = static_cast<DWORD>(data.size())}, mode);
}

BOOL RegistryFix::RegDelExistingValue(HKEY hive, const char* key, const char* valueName, const RegValueData& value,
                                      int mode) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (hive == nullptr || Empty(key)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Bad input comination of hive<0x%X> and key<%X>", kName, hive, key);
    return FALSE;
  }
  lastValueStayed_ = false;
  // Recorded (and durable) first: a value is never gone while no record remembers it.
  XmlNode fix;
  if (mode != kWalkDeleteOnly) {
    if (!TrackRegValueChange(kRegValueDeleted, {.hive = hive, .key = key, .valueName = valueName, .before = value})) {
      trace.LogError("%s: Failed to track reg value delete", kName);
      recordFailed_ = true;
      return FALSE;
    }
    fix = lastFix_;
  }
  if (mode == kWalkBackupOnly) return TRUE;
  const bool deleted = HasRootkitEngine()
                           ? utils_->REDeleteRegistryValue(reHandle_, reEntry_, hive, key, Text(valueName))
                           : RegistryUtils::DeleteRegistryValue(hive, key, valueName);
  if (deleted) return TRUE;
  const DWORD error = platform::GetLastError();
  if (ValueExists(hive, key, valueName)) {
    SendEvent(kEventValueDeleteFailed, PathText(hive, key, Text(valueName)), error);
    ScheduleForNextBoot(utils_, hive, key, Text(valueName), false);
    lastValueStayed_ = true;
    return TRUE;
  }
  // Gone by other means: nothing of ours to undo.
  if (fix) {
    fix.parent().remove_child(fix);
    if (record_ != nullptr) record_->CommitRecord();
  }
  return TRUE;
}

// The handled flag starts at 1 and only ever drops: the walk's result is true only when
// every value and key below went (or, in walk mode 1, was recorded).
int RecursiveKeyDeleteValueFoundCb(HKEY hive, const char* key, const char* valueName, DWORD type, const BYTE* data,
                                   DWORD size, int* handled, void* context) {
  static constexpr const char* kName = "RecursiveKeyDeleteValueFoundCb";
  auto* fix = static_cast<RegistryFix*>(context);
  if (fix == nullptr) {
    ScopeTrace(kName).LogError("%s: cbData pointer is NULL", kName);
    if (handled != nullptr) *handled = 0;
    return kRegWalkStop;
  }
  const BOOL result =
      fix->RegDelExistingValue(hive, key, valueName, {.type = type, .data = data, .size = size}, fix->GetWalkMode());
  if (result != TRUE) {
    ScopeTrace(kName).LogError("%s: RegDelExistingValue failed", kName);
    if (handled != nullptr) *handled = 0;
    return kRegWalkContinue;
  }
  if (fix->GetWalkMode() == kWalkBackupOnly) return kRegWalkContinue;
  // A value that stays until the next boot is passed over, not read again and again.
  if (fix->LastValueStayed()) {
    if (handled != nullptr) *handled = 0;
    return kRegWalkContinue;
  }
  return kRegWalkRemoved;
}

int RecursiveKeyDeleteSubKeyFoundCb(HKEY hive, const char* key, const char* subKey, int* handled, void* context) {
  static constexpr const char* kName = "RecursiveKeyDeleteSubKeyFoundCb";
  auto* fix = static_cast<RegistryFix*>(context);
  if (fix == nullptr) {
    ScopeTrace(kName).LogError("%s: cbData pointer is NULL", kName);
    if (handled != nullptr) *handled = 0;
    return kRegWalkStop;
  }
  const int mode = fix->GetWalkMode();
  const BOOL result = fix->RegDelExistingKey(hive, key, subKey, {.mode = mode});
  // The walk mode is the caller's again for the siblings.
  fix->GetWalkMode() = mode;
  if (!result) {
    ScopeTrace(kName).LogError("%s: RegDelExistingKey key<%s/%s>failed", kName, key, subKey);
    if (handled != nullptr) *handled = 0;
    return kRegWalkContinue;
  }
  return mode == kWalkBackupOnly ? kRegWalkContinue : kRegWalkRemoved;
}

BOOL RegistryFix::RecurseDeleteKey(HKEY hive, const char* key, int mode) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  Nesting nesting(depth_, recordFailed_);
  walkMode_ = mode;
  if (hive == nullptr || Empty(key)) {
    trace.LogError("%s: Bad Input hive=0x%X, key=%X", kName, hive, key);
    return FALSE;
  }
  if (HasRootkitEngine()) return RERecurseDeleteKey(reHandle_, reEntry_, hive, key, mode);
  int handled = 1;
  const int walk = RegistryUtils::RecursiveRegistryWalkThru(hive, key,
                                                            {.cbResult = &handled,
                                                             .cbData = this,
                                                             .onValue = &RecursiveKeyDeleteValueFoundCb,
                                                             .onSubKey = &RecursiveKeyDeleteSubKeyFoundCb});
  walkMode_ = mode;
  if (recordFailed_) {
    // Something below could not be recorded and stays; so does every key above it.
    trace.LogError("%s: a change below <%s> could not be recorded; the key stays", kName, key);
    return FALSE;
  }
  if (walk != 0) {
    trace.LogWarning("%s: RecursiveRegistryWalkThru failed", kName);
    if (RegistryUtils::RegistryKeyExists(hive, key)) {
      if (mode != kWalkDeleteOnly && !TrackKeyDelete(hive, key)) {
        trace.LogError("%s: Failed to track reg value delete", kName);
        return FALSE;
      }
      if (mode != kWalkBackupOnly) {
        ScheduleKey(hive, key);
        return FALSE;
      }
    }
    return handled != 0 ? TRUE : FALSE;
  }
  const std::string path = key;
  const std::size_t slash = path.find_last_of('\\');
  if (slash != std::string::npos && slash + 1 < path.size()) {
    const std::string parent = path.substr(0, slash);
    const std::string leaf = path.substr(slash + 1);
    if (!RegDelExistingKey(hive, parent.c_str(), leaf.c_str(), {.mode = mode})) {
      trace.LogError("%s: RegistryFix::RegDelExistingKey failed", kName);
      handled = 0;
    }
  }
  walkMode_ = mode;
  return handled != 0 ? TRUE : FALSE;
}

BOOL RegistryFix::RERecurseDeleteKey(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key, int mode) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  Nesting nesting(depth_, recordFailed_);
  walkMode_ = mode;
  if (entry == nullptr || handle == 0 || hive == nullptr || Empty(key)) {
    trace.LogError("%s: Bad Input hive=0x%X, key=%X", kName, hive, key);
    return FALSE;
  }
  // A key that is not there has nothing to record: a restore must not invent it.
  if (utils_ != nullptr && !utils_->RERegistryKeyExists(handle, entry, hive, key, nullptr)) return TRUE;
  // The key's own deletion is recorded before its content: a restore recreates it first.
  if (mode != kWalkDeleteOnly && !TrackKeyDelete(hive, key)) {
    trace.LogWarning("%s: Failed to track reg value delete", kName);
    return FALSE;
  }
  const std::u16string wideKey = platform::Utf8ToUtf16(key);
  RootkitRegistryWalkRequest request{
      1, 0, HiveWord(hive), wideKey.c_str(), &RFRegDeleteCallback, &RFRegDeleteCallback, this};
  const std::int32_t status = entry(handle, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
  walkMode_ = mode;
  if (recordFailed_) {
    trace.LogError("%s: a change below <%s> could not be recorded; the key stays", kName, key);
    return FALSE;
  }
  if (status != QDRE_STATUS_SUCCESS) {
    trace.LogWarning("%s: Registry scanning returned status=%d", kName, status);
    if (mode != kWalkBackupOnly && utils_ != nullptr &&
        utils_->RERegistryKeyExists(handle, entry, hive, key, nullptr)) {
      ScheduleKey(hive, key);
    }
    return TRUE;
  }
  if (mode != kWalkBackupOnly) {
    RootkitRegistryRecord record{HiveWord(hive), wideKey.c_str(), nullptr, {0, 0, 0}, nullptr, nullptr};
    std::uint32_t error = 0;
    if (entry(handle, QDRE_CMD_DELETE_KEY, &record, &error) != QDRE_STATUS_SUCCESS) {
      platform::SetLastError(error);
      trace.LogWarning("%s: failed to delete reg key<0x%X\\%s>, err<%d>\n", kName, hive, key, error);
      ScheduleKey(hive, key);
    }
  }
  return TRUE;
}

int RegistryFix::ApplyRegDeleteFix(std::uint32_t kind, const void* item) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const auto* entry = static_cast<const RootkitRegistryItem*>(item);
  std::string key;
  if (entry == nullptr || !ReadItemText(entry->keyPath, key) || key.empty()) return kREItemLeft;
  const HKEY hive = HiveFromWord(entry->hive);
  if (kind == QDRE_ITEM_KEY) {
    // The engine reports a key before its content, which it walks next; the whole tree
    // goes at the end in one deletion. Here the key is only recorded, so that a restore
    // brings it back even when nothing is left in it.
    if (walkMode_ != kWalkDeleteOnly && !TrackKeyDelete(hive, key.c_str())) {
      trace.LogWarning("%s: deleting key<%s>failed", kName, key);
      recordFailed_ = true;
      return QDRE_WALK_STOP;
    }
    return kREItemLeft;
  }
  if (kind != QDRE_ITEM_VALUE) return kREItemLeft;
  std::string valueName;
  if (entry->valueName != nullptr && !ReadItemText(entry->valueName, valueName)) return kREItemLeft;
  const BYTE* data = entry->dataSize != 0 ? static_cast<const BYTE*>(entry->data) : nullptr;
  const DWORD size = data != nullptr ? entry->dataSize : 0;
  if (RegDelExistingValue(hive, key.c_str(), valueName.c_str(), {.type = entry->valueType, .data = data, .size = size},
                          walkMode_) != TRUE) {
    trace.LogMessage("%s: deleting value failed", kName);
    return recordFailed_ ? QDRE_WALK_STOP : kREItemLeft;
  }
  return walkMode_ == kWalkBackupOnly ? kREItemLeft : kREItemRemoved;
}

std::int32_t RFRegDeleteCallback(std::int32_t kind, void* item, void* context) {
  static constexpr const char* kName = "RFRegDeleteCallback";
  auto* fix = static_cast<RegistryFix*>(context);
  if (item == nullptr || fix == nullptr) {
    ScopeTrace(kName).LogError("%s: bad input", kName);
    return 1;
  }
  return fix->ApplyRegDeleteFix(static_cast<std::uint32_t>(kind), item);
}

BOOL RegistryFix::RegDelExistingKey(HKEY hive, const char* key, const char* subKey, const KeyDeletion& how) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  Nesting nesting(depth_, recordFailed_);
  const int mode = how.mode;
  walkMode_ = mode;
  if (how.subKeyRequired && subKey == nullptr) {
    trace.LogError("%s: unexpected condition!", kName);
    return FALSE;
  }
  if (hive == nullptr || Empty(key)) {
    trace.LogError("%s: Bad Input hive=0x%X, key=%X", kName, hive, key);
    return FALSE;
  }
  std::string full = key;
  if (!Empty(subKey)) {
    full += '\\';
    full += subKey;
  }
  int handled = 1;
  if (how.walkValues) {
    if (HasRootkitEngine()) {
      const std::u16string wideKey = platform::Utf8ToUtf16(full);
      // One callback: the engine reports the key's own values only.
      RootkitRegistryWalkRequest request{1, 0, HiveWord(hive), wideKey.c_str(), &RFRegDeleteCallback, nullptr, this};
      const std::int32_t status = reEntry_(reHandle_, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
      if (status != QDRE_STATUS_SUCCESS) {
        trace.LogWarning("%s: Registry scanning returned status=%d", kName, status);
        handled = 0;
      }
    } else if (RegistryUtils::RecursiveRegistryWalkThru(
                   hive, full.c_str(),
                   {.cbResult = &handled, .cbData = this, .onValue = &RecursiveKeyDeleteValueFoundCb}) != 0) {
      trace.LogError("%s: RecursiveRegistryWalkThru failed", kName);
      handled = 0;
    }
    walkMode_ = mode;
  }
  if (recordFailed_) {
    trace.LogError("%s: a value of <%s> could not be recorded; the key stays", kName, full);
    return FALSE;
  }
  // Recorded before it goes.
  XmlNode fix;
  if (mode != kWalkDeleteOnly) {
    if (!TrackKeyDelete(hive, full.c_str())) {
      trace.LogError("%s: Failed to track reg value delete", kName);
      recordFailed_ = true;
      return FALSE;
    }
    fix = lastFix_;
  }
  if (handled != 0 && mode != kWalkBackupOnly) {
    bool deleted = false;
    if (HasRootkitEngine()) {
      deleted = utils_->REDeleteRegistryKey(reHandle_, reEntry_, hive, full.c_str());
    } else if (!Empty(subKey)) {
      deleted = RegistryUtils::DeleteRegKey(hive, key, subKey);
    }
    if (!deleted) {
      handled = 0;
      trace.LogWarning("%s: Failed in deleting reg key=%s", kName, full);
    }
  }
  if (handled == 0) {
    if (KeyExists(hive, full.c_str())) {
      if (mode != kWalkBackupOnly) ScheduleKey(hive, full.c_str());
    } else if (fix) {
      // Gone by other means: nothing of ours to undo.
      fix.parent().remove_child(fix);
      if (record_ != nullptr) record_->CommitRecord();
    }
  }
  return handled != 0 ? TRUE : FALSE;
}

bool RegistryFix::RestoreRegistryEntry(std::uint32_t actionType, const RegEntryStruct& original,
                                       const RegEntryStruct& quarantined) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  try {
    switch (actionType) {
      case kRegKeyCreated: {
        // The key did not exist before the cleaning: it goes again with what the cleaning
        // wrote into it.
        if (original.hive == nullptr || original.key.empty()) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: Insufficient data to do rollback for old key=%s eRF=%d", kName, original.key, actionType);
          return false;
        }
        if (!RegistryUtils::RegistryKeyExists(original.hive, original.key.c_str())) return true;
        const LONG rc = platform::RegDeleteTree(original.hive, original.key);
        if (rc != ERROR_SUCCESS) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: RegDeleteTree failed, key=%s rc=%ld eRF=%d", kName, original.key, rc, actionType);
          return false;
        }
        return true;
      }
      case kRegKeyDeleted:
        if (original.hive == nullptr || original.key.empty()) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: Insufficient data to do rollback for old key=%s eRF=%d", kName, original.key, actionType);
          return false;
        }
        if (RegistryUtils::RegistryKeyExists(original.hive, original.key.c_str())) return true;
        if (!RegistryUtils::RegCreateNewSubKey(original.hive, original.key.c_str())) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: RegCreateNewSubKey failed , key=%s eRF=%d", kName, original.key, actionType);
          return false;
        }
        return true;
      case kRegValueModified:
      case kRegValueDeleted: {
        if (original.hive == nullptr || original.key.empty()) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: Insufficient data to do rollback for old key=%s eRF=%d", kName, original.key, actionType);
          return false;
        }
        std::vector<std::uint8_t> data;
        if (original.valueData.empty()) {
          trace.LogWarning("%s: valueData is empty eRF=%d, key=%s valueName=%s", kName, actionType, original.key,
                           original.valueName);
        } else if (!StringManipUtils::HexDecodeStr(original.valueData, data)) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: valueData is not hex eRF=%d, key=%s valueName=%s", kName, actionType, original.key,
                         original.valueName);
          return false;
        }
        if (!RegSetNewValue(original.hive, original.key.c_str(), original.valueName.c_str(),
                            {.type = static_cast<DWORD>(original.valueType),
                             .data = data.empty() ? nullptr : data.data(),
                             .size = static_cast<DWORD>(data.size())},
                            true)) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: RegSetNewValue failed failed, key=%s keyType=%d eRF=%d", kName, original.key,
                         original.valueType, actionType);
          return false;
        }
        return true;
      }
      case kRegValueCreated:
        if (quarantined.hive == nullptr || quarantined.key.empty()) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: Insufficient data to do delete new key for old key=%s eRF=%d", kName, original.key,
                         actionType);
          return false;
        }
        // A value that is gone already needs no undoing.
        if (!RegistryUtils::RegistryValueNameExists(quarantined.hive, quarantined.key.c_str(),
                                                    quarantined.valueName.c_str(), nullptr)) {
          return true;
        }
        if (!RegistryUtils::DeleteRegistryValue(quarantined.hive, quarantined.key.c_str(),
                                                quarantined.valueName.c_str())) {
          platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
          trace.LogError("%s: DeleteRegistryValue failed failed, key=%s keyType=%d eRF=%d", kName, quarantined.key,
                         quarantined.valueType, actionType);
          return false;
        }
        return true;
      default:
        platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
        trace.LogError("%s: Unexpected case oldkey=%s newkey=%s", kName, original.key, quarantined.key);
        return false;
    }
  } catch (...) {
    platform::SetLastError(QDFW_ERROR_REGISTRY_ROLLBACK);
    trace.LogError("%s: Caught exception!", kName);
    return false;
  }
}

}  // namespace quarantine
