// The quarantine store behind a cleaner: quarantines one threat at a time by letting each
// of its traces apply its own fix while one QuarantineRecord records every fix, restores
// or deletes a quarantined threat by its quarantine id, and purges old records. Every
// operation the host started is told to the host through the quarantine action callback.
//
// A quarantine id is handed out (to the threat, to the callback) only while its record
// file exists: an id without a record could be neither restored nor deleted.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "platform/find.h"

class CleanerOptions;
class ThreatTraces;

namespace cleaner {
class CleanerContext;
}

namespace quarantine {

// Results of a threat's quarantine or removal.
inline constexpr int kStoreFailed = 0;
inline constexpr int kStoreSucceeded = 1;
inline constexpr int kStoreAborted = 3;

// Actions of the quarantine action callback.
inline constexpr std::int32_t kCallbackDelete = 0;
inline constexpr std::int32_t kCallbackQuarantine = 1;
inline constexpr std::int32_t kCallbackRestore = 2;

// Calls the host's quarantine action callback, when one is set, with the owner of the
// options (null options: no owner) and the id as UTF-16.
void ReportQuarantineAction(const CleanerOptions* options, const std::string& quarantineId, std::int32_t action,
                            std::int32_t status);

class Quarantine {
 public:
  Quarantine() { ClearMembers(); }
  virtual ~Quarantine() { Dispose(); }
  Quarantine(const Quarantine&) = delete;
  Quarantine& operator=(const Quarantine&) = delete;

  // False (16007) without a cleaner.
  bool Create(cleaner::CleanerContext* cleaner, const std::string& scanGuid);
  bool Dispose();

  // Each trace's fix in the threat's trace order, recorded in one record. 0 when a trace
  // failed (the others are still tried), 3 when the host cancelled (the rest skipped),
  // else 1. The fixes made are saved either way. recorded (optional) tells whether a
  // record file exists afterwards.
  int QuarantineThreatTraces(ThreatTraces& threat, std::int32_t action, bool* recorded = nullptr);
  // Quarantine, then the quarantined data and its record deleted at once. A threat none
  // of whose traces recorded anything has nothing to delete and answers as its
  // quarantine did.
  int RemoveThreatTraces(ThreatTraces& threat, std::int32_t action);

  bool RestoreOrDeleteThreat(bool restore, const std::string& quarantineId, const std::string& restoreFolder);
  bool UnquarantineThreat(const std::string& quarantineId, const std::string& restoreFolder) {
    return RestoreOrDeleteThreat(true, quarantineId, restoreFolder);
  }
  bool DeleteThreat(const std::string& quarantineId) { return RestoreOrDeleteThreat(false, quarantineId, {}); }

  // Deletes every record (with its quarantined data) at least ageInDays whole days old.
  // A record's age counts from the time stamp it was written with; a record without a
  // readable stamp counts from its file's creation time.
  bool PurgeQuarantine(std::int32_t ageInDays);
  // One record file of the purge; false stops the walk.
  bool ScanFile(const std::string& folder, const WIN32_FIND_DATA* entry);

  // The hook for a threat's custom removal actions, "PRE" before the traces and "POST"
  // after them. No threat carries such actions: it records nothing.
  int RecordCustomRemovalActions(const char* stage, ThreatTraces& threat, QuarantineRecord& record);

  cleaner::CleanerContext* GetCleaner() const { return cleaner_; }
  const std::string& GetScanGuid() const { return scanGuid_; }

 private:
  void ClearMembers();
  bool OpenRecord();
  CleanerOptions* Options() const;

  cleaner::CleanerContext* cleaner_ = nullptr;
  std::string scanGuid_;
  QuarantineRecord record_;
  CustomXMLParser parser_;
  std::int32_t purgeAge_ = 9999;
};

}  // namespace quarantine
