// The cleaner's settings: per engine context the cleaning mode (the source of a request,
// written into quarantine records) and, shared by every context of the process, the
// quarantine folder, the action per threat category and the cleaner's host callbacks.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/threat/DuviroDigineOptions.h"
#include "engine/threat/ProgressCallbacks.h"
#include "include/Qdte.h"

class CleanerOptions : public DuviroDigineOptions {
 public:
  CleanerOptions() { Reset(); }

  bool Create() override {
    Reset();
    return true;
  }
  bool Dispose() override { return Create(); }
  // No cleaner option exists.
  bool SetOption(QdfwScanOption, bool) override { return false; }
  bool GetOption(QdfwScanOption, bool*) override { return false; }
  void Reset() override {
    DuviroDigineOptions::Reset();
    cleaningMode_ = 0;
    bufferOnly_ = false;
  }

  // Mode 2 is the buffer-only mode.
  void SetCleaningMode(std::int32_t mode) {
    cleaningMode_ = mode;
    bufferOnly_ = mode == 2;
  }
  void SetBufferOnly(bool bufferOnly) { bufferOnly_ = bufferOnly; }
  std::int32_t GetCleaningMode() const { return cleaningMode_; }
  bool GetBufferOnly() const { return bufferOnly_; }

  // Creates every missing level; false (16007) for an empty folder or one that cannot be
  // made, the previous folder kept.
  static bool SetQuarantineFolder(const char* folder);
  static std::string GetQuarantineFolder();
  // Forgets the folder (the engine's close).
  static void ClearQuarantineFolder();
  // "<local application data>\Quendal Software\Ferrowatch\<name>", made when missing.
  static bool SetDefaultQuarantineFolder(const char* folderName);

  // Category name (exact text, case kept) -> action; "default" serves every category
  // without its own entry. Guarded by the engine critical section.
  using CategoryActions = std::map<std::string, std::int16_t>;
  // False (16007) for a null or empty category; a later add replaces the action.
  static bool AddThreatCategoryAction(const char* category, int action);
  static bool ClearThreatCategoryActions();
  static CategoryActions GetThreatCategoryActions();
  // The category's own action (no "default" fallback); 0 when it has none.
  static std::int32_t GetThreatCategoryAction(const char* category);

  // The engine's cleaner-progress and quarantine-action entries (the API layer installs
  // its adapters there; ProgressCallbacks.h). Callers pass the owner first.
  static void SetCleanerProgressCallback(CleanerProgressEntry entry) { SetCleanerProgressEntry(entry); }
  static CleanerProgressEntry GetCleanerProgressCallback() { return GetCleanerProgressEntry(); }
  static bool SetQuarantineActionCallback(QuarantineActionEntry entry) {
    SetQuarantineActionEntry(entry);
    return true;
  }
  static QuarantineActionEntry GetQuarantineActionCallback() { return GetQuarantineActionEntry(); }

  // The host's answer to one cleaning step of the owner's run; true without a host callback.
  bool ReportCleanerProgress(std::uint32_t threatId, const std::string& threatName, std::uint32_t kind,
                             const char* item) const;
  // Tells the host about a quarantine (1), restore (2) or delete (0) of the owner's run.
  void ReportQuarantineAction(const std::string& quarantineId, std::int32_t action, std::int32_t status) const;

 private:
  std::int32_t cleaningMode_ = 0;
  bool bufferOnly_ = false;
};
