// The cleaner's settings: per engine context the cleaning mode (the source of a request,
// written into quarantine records) and, shared by every context of the process, the
// quarantine folder, the action per threat category and the cleaner's host callbacks.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/api/Qdte.h"
#include "engine/scanners/DuviroDigineOptions.h"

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
  static const std::string& GetQuarantineFolder();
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

  static void SetCleanerProgressCallback(QdfwCleanerProgressCallbackW callback);
  static QdfwCleanerProgressCallbackW GetCleanerProgressCallback();
  static bool SetQuarantineActionCallback(QdfwQuarantineActionCallbackW callback);
  static QdfwQuarantineActionCallbackW GetQuarantineActionCallback();

 private:
  std::int32_t cleaningMode_ = 0;
  bool bufferOnly_ = false;
};
