#include "engine/quarantine/Quarantine.h"

#include <cstdint>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/quarantine/CleanerUtilities.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace quarantine {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Seconds from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600LL;
// A quarantine folder never holds this many records; the walk ends there regardless.
constexpr int kMaxPurgeEntries = 1000000;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS" (UTC, as records are stamped) to seconds since 1970. The text
// comes from a record file: every field is checked.
bool ParseStamp(const std::string& text, std::int64_t& seconds) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  auto number = [&](std::size_t at, std::size_t length, unsigned& out) {
    out = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
      !number(14, 2, minute) || !number(17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

std::int64_t FileTimeToUnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000ULL) - kFileTimeEpochOffset;
}

}  // namespace

void ReportQuarantineAction(const CleanerOptions* options, const std::string& quarantineId, std::int32_t action,
                            std::int32_t status) {
  if (options != nullptr) {
    options->ReportQuarantineAction(quarantineId, action, status);
  } else if (const QuarantineActionEntry entry = CleanerOptions::GetQuarantineActionCallback()) {
    entry(nullptr, quarantineId.c_str(), action, status);
  }
}

void Quarantine::ClearMembers() {
  cleaner_ = nullptr;
  scanGuid_.clear();
  purgeAge_ = 9999;
}

bool Quarantine::Create(cleaner::CleanerContext* cleaner, const std::string& scanGuid) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (cleaner == nullptr) {
    trace.LogError("%s: Cleaner pointer is NULL\n", kName);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  cleaner_ = cleaner;
  scanGuid_ = scanGuid;
  return true;
}

bool Quarantine::Dispose() {
  record_.Close();
  ClearMembers();
  return true;
}

CleanerOptions* Quarantine::Options() const { return cleaner_ != nullptr ? cleaner_->GetOptions() : nullptr; }

bool Quarantine::OpenRecord() {
  cleaner::CleanerUtilities* utilities = cleaner_ != nullptr ? cleaner_->GetUtilities() : nullptr;
  if (utilities == nullptr) return false;
  return record_.Open(utilities->utils, Options(), &parser_);
}

int Quarantine::RecordCustomRemovalActions(const char* /*stage*/, ThreatTraces& /*threat*/,
                                           QuarantineRecord& /*record*/) {
  return 1;
}

int Quarantine::QuarantineThreatTraces(ThreatTraces& threat, std::int32_t action, bool* recorded) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (recorded != nullptr) *recorded = false;
  const std::uint32_t threatId = threat.GetThreatData().threatId;
  cleaner::CleanerUtilities* utilities = cleaner_ != nullptr ? cleaner_->GetUtilities() : nullptr;
  int result = kStoreFailed;
  std::string handedId;
  if (!OpenRecord()) {
    trace.LogError("%s: Failed to open quarantine record\n", kName);
  } else {
    std::string version;
    LurcaInterface* lurca = GetLurcaInterface();
    if (lurca != nullptr && lurca->GetDefsVersion(version, 1024) && !version.empty()) record_.SetDefsVersion(version);
    record_.SetThreat(&threat.GetThreatData());
    if (!record_.CreateQuarantineRecdXMLRootNode(scanGuid_)) {
      trace.LogError("%s: Failed in creating quarantine recd root XML Node\n", kName);
    } else {
      result = kStoreSucceeded;
      utilities->SetCurrentRecord(&record_);
      RecordCustomRemovalActions("PRE", threat, record_);
      for (const auto& entry : threat.GetTraces()) {
        Trace* item = entry.get();
        if (item == nullptr) {
          trace.LogWarning("%s: Unexpected null value of trace pointer.. Ignoring it for now!\n", kName);
          continue;
        }
        item->threatId = threatId;
        item->cleaningContext = cleaner_;
        const int outcome = item->Quarantine();
        if (outcome == 0) {
          result = kStoreFailed;
          trace.LogMessage("%s: Quarantine of trace: key<%s> value<%s> failed; will attempt to clean any remaining "
                           "traces\n",
                           kName, item->GetTraceKey(), item->GetTraceData());
        } else if (outcome == 3) {
          result = kStoreAborted;
          trace.LogMessage("%s: Quarantine of trace: key<%s> value<%s> aborted; any remaining traces will be "
                           "skipped\n",
                           kName, item->GetTraceKey(), item->GetTraceData());
          break;
        }
      }
      RecordCustomRemovalActions("POST", threat, record_);
      // Saved whatever the traces answered: a trace that failed after its fix moved
      // something into quarantine still needs that fix in the record. A record without
      // fixes writes nothing.
      bool noFixes = true;
      if (!record_.SaveQuarantineRecdXML(action, &noFixes)) {
        trace.LogError("%s: Failed to save Quarantine recd XML\n", kName);
        result = kStoreFailed;
      }
      utilities->SetCurrentRecord(nullptr);
      const std::string path = record_.GetQuarantineRecordFilePath(threatId, record_.GetRecordText());
      if (!path.empty() && FileUtils::CheckFileExists(path.c_str())) {
        handedId = record_.GetRecordText();
        threat.SetQuarantineId(handedId);
        if (recorded != nullptr) *recorded = true;
      }
    }
  }
  if (action == cleaner::kActionQuarantine || action == cleaner::kActionQuarantineAlt) {
    DuviroDigineUtils* utils = utilities != nullptr ? utilities->utils : nullptr;
    const bool pending =
        utils != nullptr && utils->pRebootCleanerSetup != nullptr && utils->pRebootCleanerSetup->IsRebootRequired();
    const int status = result == kStoreSucceeded && pending ? 2 : result;
    ReportQuarantineAction(Options(), handedId, kCallbackQuarantine, status);
  }
  record_.Close();
  return result;
}

int Quarantine::RemoveThreatTraces(ThreatTraces& threat, std::int32_t action) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  bool recorded = false;
  int result = QuarantineThreatTraces(threat, action, &recorded);
  // Nothing recorded: nothing went into quarantine, so there is nothing to delete.
  if (result != kStoreSucceeded || !recorded) return result;
  if (!OpenRecord()) {
    trace.LogError("%s: Failed to open quarantine record\n", kName);
    return kStoreFailed;
  }
  record_.SetThreat(&threat.GetThreatData());
  const std::string path =
      record_.GetQuarantineRecordFilePath(threat.GetThreatData().threatId, threat.GetQuarantineId());
  if (path.empty() || !record_.RestoreOrDeleteThreat(false, path, {})) {
    trace.LogError("%s: failed to restore/delete threat", kName);
    result = kStoreFailed;
  }
  // The id goes with its record.
  if (path.empty() || !FileUtils::CheckFileExists(path.c_str())) threat.SetQuarantineId({});
  record_.Close();
  return result;
}

bool Quarantine::RestoreOrDeleteThreat(bool restore, const std::string& quarantineId,
                                       const std::string& restoreFolder) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  trace.LogMessage("%s: bRestore<%s> QId<%s>", kName, TrueFalse(restore), quarantineId);
  if (quarantineId.empty()) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: NULL quarantine ID supplied", kName);
    return false;
  }
  // An id is a braced GUID; anything else names no record.
  if (!IsQuarantineName(quarantineId)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: quarantine id<%s> is not a quarantine id", kName, quarantineId);
    return false;
  }
  const std::string& folder = CleanerOptions::GetQuarantineFolder();
  const std::string path = QuarantineRecord::GetQuarantineRecordFilePath(folder, quarantineId);
  if (path.empty()) {
    // Neither a restore nor a delete of a record that is not there is done.
    platform::SetLastError(QDFW_ERROR_NO_QUARANTINE_RECORD);
    trace.LogError("%s: Failed to find quarantine record file for quarantine id<%s> in quarantine folder<%s>", kName,
                   quarantineId, folder);
    return false;
  }
  trace.LogMessage("%s: Attempting to %s qRecdFile<%s>", kName, restore ? "restore" : "delete", path);
  if (!OpenRecord()) {
    trace.LogError("%s: Failed to open quarantine record\n", kName);
    return false;
  }
  const bool ok = record_.RestoreOrDeleteThreat(restore, path, restoreFolder);
  const DWORD error = platform::GetLastError();
  record_.Close();
  platform::SetLastError(error);
  return ok;
}

bool Quarantine::PurgeQuarantine(std::int32_t ageInDays) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (cleaner_ == nullptr || cleaner_->GetUtilities() == nullptr) {
    trace.LogError("%s: failed to open quarantine record", kName);
    return false;
  }
  purgeAge_ = ageInDays;
  const std::string folder = CleanerOptions::GetQuarantineFolder();
  WIN32_FIND_DATA entry;
  platform::UniqueFind find(platform::FindFirstFile(folder + "\\QR{*}*.xml", &entry));
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    purgeAge_ = 9999;
    if (error == ERROR_FILE_NOT_FOUND) return true;  // no record at all
    trace.LogWarning("%s: NonRecursiveFindFile failed. LastError<%ld>!", kName, error);
    return false;
  }
  bool ok = true;
  int count = 0;
  do {
    ok = ScanFile(folder, &entry);
  } while (ok && ++count < kMaxPurgeEntries && platform::FindNextFile(find.get(), &entry));
  find.reset();
  purgeAge_ = 9999;
  return ok;
}

bool Quarantine::ScanFile(const std::string& folder, const WIN32_FIND_DATA* entry) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (folder.empty() || entry == nullptr) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: directory<%X> or wfd<%X> are NULL!", kName, folder.c_str(), entry);
    return false;
  }
  if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  const std::string path = folder + "\\" + entry->cFileName;
  if (!OpenRecord()) {
    trace.LogError("%s: Failed to open quarantine record\n", kName);
    return true;  // the next record may still be purged
  }
  // The record's own stamp is when it was quarantined; the file's "creation" time on
  // this machine is its last status change, renewed by any rename or attribute change.
  std::string id;
  std::int64_t created = 0;
  bool dated = false;
  if (record_.GetQuarantineID(path, id)) {
    XmlAttributeMap attributes;
    if (record_.Parser() != nullptr &&
        record_.Parser()->GetElemAttribNameValues("//QdfwQuarantineRecordXML", attributes) == 0) {
      const auto stamp = attributes.find("dateTimeStampUTC");
      dated = stamp != attributes.end() && ParseStamp(stamp->second, created);
    }
  }
  if (!dated) created = FileTimeToUnixSeconds(entry->ftCreationTime);
  const std::int64_t now = platform::NowUnixMillis() / 1000;
  const std::int64_t age = (now - created) / kSecondsPerDay;
  if (now >= created && age >= purgeAge_) {
    const bool deleted = record_.RestoreOrDeleteThreat(false, path, {});
    if (!deleted) trace.LogError("%s: Failed to purge quarantine record=%s", kName, path);
    ReportQuarantineAction(Options(), id, kCallbackDelete, deleted ? 1 : 0);
  }
  record_.Close();
  return true;
}

}  // namespace quarantine
