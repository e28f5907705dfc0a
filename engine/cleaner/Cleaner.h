// The cleaner of one engine context: applies, threat by threat, the action the host asked
// for (or the category, default or advised action) to the detected threats, counts what
// it did, writes each threat's cleaner result, and at the end registers the next-boot
// cleaners when a fix waits for the next boot. It owns the context's quarantine store and
// forwards the host's restore, delete and purge requests to it.
//
// It is also the cleaning context every trace receives: the traces reach the cleaning
// utilities through the ::Cleaner base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/quarantine/CleanerUtilities.h"
#include "engine/quarantine/Quarantine.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/TraceCleaning.h"

class CleanerStatsSummary;
class ScopeTrace;
class DetectedThreats;
class ThreatTraces;

namespace cleaner {

// Run results of Clean.
inline constexpr std::int32_t kCleanFailed = 0;
inline constexpr std::int32_t kCleanSuccess = 1;
inline constexpr std::int32_t kCleanRebootNeeded = 2;
inline constexpr std::int32_t kCleanAborted = 3;

const char* CleanerResultToString(std::int32_t result);

class Cleaner : public CleanerContext {
 public:
  Cleaner() = default;
  ~Cleaner() override { Dispose(); }
  Cleaner(const Cleaner&) = delete;
  Cleaner& operator=(const Cleaner&) = delete;

  // Binds the four collaborators (none owned) and makes the quarantine store. False with
  // 16007 when one is missing.
  virtual bool Create(CleanerOptions* options, CleanerUtilities* utilities, CleanerStatsSummary* stats,
                      DetectedThreats* threats);
  virtual bool Dispose();
  // Cleans every detected threat in ascending id order. Any failed removal or quarantine
  // fails the run; a host cancel aborts it and leaves the remaining threats untouched.
  virtual std::int32_t Clean();

  bool UnquarantineThreat(const std::string& quarantineId, const std::string& restoreFolder);
  bool DeleteThreat(const std::string& quarantineId);
  bool PurgeQuarantine(std::int32_t ageInDays);

  // The action for a threat: its requested action when above 0; else its category's
  // action in the list, else the "default" entry's (either is stored as the requested
  // action); else its advised action, 3 when that is negative.
  static std::int16_t ResolveThreatAction(ThreatTraces& threat, const CleanerOptions::CategoryActions& actions);

  CleanerOptions* GetOptions() const override { return options_; }
  CleanerUtilities* GetUtilities() const override { return utilities_; }
  quarantine::Quarantine* GetQuarantine() const { return quarantine_.get(); }
  bool IsCleaning() const { return cleaning_; }

 private:
  // Loads the process helpers, binds the rootkit engine (bound set) and cleans the
  // threats in id order.
  std::int32_t CleanThreats(ScopeTrace& trace, bool& bound);
  // One threat's action; the store's result for removal and quarantine, else 1. A threat
  // with traces a host's document named but the scan did not find fails.
  int ApplyAction(ThreatTraces& threat, std::int16_t action);
  int ApplyTraceAction(ThreatTraces& threat, std::int16_t action);
  // The host's callback for a restore or a delete it asked for.
  void ReportAction(const std::string& quarantineId, std::int32_t action, bool succeeded) const;
  bool RestoreOrDelete(bool restore, const std::string& quarantineId, const std::string& restoreFolder);

  CleanerUtilities* utilities_ = nullptr;
  CleanerOptions* options_ = nullptr;
  DetectedThreats* threats_ = nullptr;
  CleanerStatsSummary* stats_ = nullptr;
  bool cleaning_ = false;
  std::unique_ptr<quarantine::Quarantine> quarantine_;
};

}  // namespace cleaner
