// What the scan worker uses of the threat engine, behind one interface: the real one
// calls the engine's exports (QdteScanEngine), tests use a scripted one. Text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scansvc {

// The engine's progress, as the worker receives it on its own thread.
class IScanProgress {
 public:
  virtual void OnStage(int stage) = 0;
  // threatId 0: an item was scanned; else a threat was found. False aborts the scan.
  virtual bool OnItem(int stage, std::string_view threatName, std::string_view item, std::string_view category,
                      int threatId) = 0;
  // False stops the cleaning.
  virtual bool OnClean(std::string_view item) = 0;
  // Every quarantine action of the engine (0 delete, 1 quarantine, 2 restore) and whether
  // it succeeded; the text is the quarantine id.
  virtual void OnQuarantine(std::string_view text, int action, bool succeeded) = 0;

 protected:
  ~IScanProgress() = default;
};

// The engine's quarantine action that moves an object into the quarantine.
inline constexpr int kQuarantineActionQuarantine = 1;

struct ThreatRating {
  int level = 0;
  int adviseType = 0;
};

// The user-known entity record the worker builds for one exclusion.
struct KnownEntity {
  int matchKind = 0;    // 2 file, 5 extension pattern, 6 folder
  int knownType = 0;    // 4
  std::u16string data;  // the text
  int dataBytes = 0;    // its length in bytes, without a terminating NUL
  int callerTag = 0;    // 1234
};

class IScanEngine {
 public:
  virtual ~IScanEngine() = default;

  [[nodiscard]] virtual bool Open(std::string_view definitionsFolder, std::string_view quarantineFolder) = 0;
  [[nodiscard]] virtual bool Close() = 0;
  [[nodiscard]] virtual bool ResetScanOptions() = 0;
  // Registration of the four host callbacks; progress outlives the scan run.
  [[nodiscard]] virtual bool SetStageCallback(IScanProgress* progress) = 0;
  [[nodiscard]] virtual bool SetDetailCallback(IScanProgress* progress) = 0;
  [[nodiscard]] virtual bool SetCleanerCallback(IScanProgress* progress) = 0;
  [[nodiscard]] virtual bool SetQuarantineCallback(IScanProgress* progress) = 0;
  [[nodiscard]] virtual bool SetScanOption(int option, bool value) = 0;
  [[nodiscard]] virtual bool SetLowRiskThreatDetection(bool enable) = 0;
  [[nodiscard]] virtual bool AddPathToScan(std::string_view path) = 0;
  [[nodiscard]] virtual bool ClearUserKnownEntityList() = 0;
  [[nodiscard]] virtual bool AddUserKnownEntity(const KnownEntity& entity) = 0;
  [[nodiscard]] virtual bool QueryThreatRating(int threatId, ThreatRating& rating) = 0;
  // A QDFW_SCANNING_* result: 0 failed, else the scan ran.
  [[nodiscard]] virtual int RunScanner() = 0;
  // The results document of the last scan (empty when the engine has none).
  virtual std::string ScannerResults() = 0;
  // Cleans by each threat's actionRequested; none hands the engine no document.
  [[nodiscard]] virtual bool RunCleaner(const std::optional<std::string>& document) = 0;
  // The document after cleaning; none when the engine did not give it.
  virtual std::optional<std::string> CleanerResults() = 0;
};

}  // namespace scansvc
