// The cleaning utilities as the cleaner and its quarantine store use them: beyond what the
// traces call, the record being built for the threat now cleaned (the fixes the traces
// reach are that record's) and the rootkit engine's binding for one run.
//
// A concrete cleaning utilities class derives from this one and keeps its repairs and
// its progress report; the record slot and the fixes it hands out are kept here.
#pragma once

#include <cstdint>

#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/TraceCleaning.h"

class CleanerOptions;

namespace cleaner {

// Threat actions; the quarantine store carries out the two quarantine ones.
inline constexpr std::int16_t kActionRemove = 1;
inline constexpr std::int16_t kActionIgnore = 2;
inline constexpr std::int16_t kActionQuarantine = 3;
inline constexpr std::int16_t kActionReportOnly = 4;
inline constexpr std::int16_t kActionIgnoreQuietly = 5;
inline constexpr std::int16_t kActionQuarantineAlt = 6;

class CleanerUtilities : public ::CleaningUtils {
 public:
  // Set for the time of one threat's cleaning; null between threats.
  virtual void SetCurrentRecord(quarantine::QuarantineRecord* record) { record_ = record; }
  quarantine::QuarantineRecord* GetCurrentRecord() const { return record_; }

  // The current record's file fixes; null when no record is current, so that no trace
  // can change anything that would not be recorded.
  ::FileFix* GetFileFix() override { return record_ != nullptr ? record_->GetFileFix() : nullptr; }

  // Binds the rootkit engine for a run (reEntry, reHandle); false leaves both empty.
  virtual bool OpenREHandle() { return false; }
  virtual void CloseREHandle() {
    reEntry = nullptr;
    reHandle = 0;
  }

  // The context's cleaner options; not owned.
  CleanerOptions* options = nullptr;

 private:
  quarantine::QuarantineRecord* record_ = nullptr;
};

// The cleaner as the quarantine store behind it sees it: its options and utilities. The
// cleaner (engine/cleaner) implements it; the store sits below the cleaner and knows no more.
class CleanerContext : public ::Cleaner {
 public:
  virtual CleanerOptions* GetOptions() const = 0;
  virtual CleanerUtilities* GetUtilities() const = 0;
};

}  // namespace cleaner
