// Test doubles of the scan worker's neighbours: a scripted engine, profiles from a table,
// and a recorder of the events that lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "services/scan/ScanEngine.h"
#include "services/scan/ScanEvents.h"
#include "services/scan/ScanProfiles.h"
#include "services/scan/ScanWorker.h"
#include "platform/testkit/ThreadState.h"

namespace scansvc::testing {

struct FakeItem {
  FakeItem(int atStage, std::string path, std::string name = {}, std::string kind = {}, int id = 0)
      : stage(atStage), item(std::move(path)), threatName(std::move(name)), category(std::move(kind)), threatId(id) {}
  int stage;
  std::string item;
  std::string threatName;
  std::string category;
  int threatId;
};

// A results document with one threat per id, each with the given adviseType.
std::string ResultsDocument(const std::vector<std::pair<int, int>>& threatsAndAdvice);

class FakeEngine final : public IScanEngine {
 public:
  // The script.
  std::vector<FakeItem> items;
  bool opens = true;
  int scanResult = 1;
  std::string scannerDocument = ResultsDocument({});
  std::vector<std::string> cleanItems;  // fed to the cleaner callback, each then quarantined
  std::function<void()> beforeScan;     // runs on the worker before the first item
  std::function<void()> beforeClean;    // runs on the worker before the cleaner's first item
  bool refusesSettings = false;         // every option, the low-risk switch, path and list reset

  // What the worker did (read once the worker is idle).
  std::vector<std::pair<int, bool>> optionCalls;
  std::vector<std::string> paths;
  std::vector<KnownEntity> entities;
  int entityListClears = 0;
  std::optional<bool> lowRisk;
  std::optional<std::optional<std::string>> cleanedDocument;  // set when RunCleaner ran
  std::vector<std::string> cleaned;                           // items the cleaner got through
  std::string openedDefinitions, openedQuarantine;
  bool closed = false;

  bool Open(std::string_view definitions, std::string_view quarantine) override;
  bool Close() override;
  bool ResetScanOptions() override;
  bool SetStageCallback(IScanProgress* progress) override;
  bool SetDetailCallback(IScanProgress* progress) override;
  bool SetCleanerCallback(IScanProgress* progress) override;
  bool SetQuarantineCallback(IScanProgress* progress) override;
  bool SetScanOption(int option, bool value) override;
  bool SetLowRiskThreatDetection(bool enable) override;
  bool AddPathToScan(std::string_view path) override;
  bool ClearUserKnownEntityList() override;
  bool AddUserKnownEntity(const KnownEntity& entity) override;
  bool QueryThreatRating(int threatId, ThreatRating& rating) override;
  int RunScanner() override;
  std::string ScannerResults() override;
  bool RunCleaner(const std::optional<std::string>& document) override;
  std::optional<std::string> CleanerResults() override;

  // The options switched on and off, in call order.
  std::vector<int> OptionsSet(bool value) const;

  // Held while a test reads or changes the fields above beside a worker that may still run:
  // a test that learns of the worker's calls only through another process (a bus client)
  // has no other order with them.
  std::unique_lock<std::mutex> Hold() const { return std::unique_lock<std::mutex>(mutex_); }

 private:
  mutable std::mutex mutex_;
  IScanProgress* stage_ = nullptr;
  IScanProgress* detail_ = nullptr;
  IScanProgress* cleaner_ = nullptr;
  IScanProgress* quarantine_ = nullptr;
};

// A scan whose progress nobody watches.
class NoProgress final : public IScanProgress {
 public:
  void OnStage(int) override {}
  bool OnItem(int, std::string_view, std::string_view, std::string_view, int) override { return true; }
  bool OnClean(std::string_view) override { return true; }
  void OnQuarantine(std::string_view, int, bool) override {}
};

class TableProfiles final : public IScanProfiles {
 public:
  std::map<int, ScanProfile> profiles;
  std::optional<ScanProfile> Load(int profile) override;
};

// Every event as one line: "CurrentScanItem 4 C:\a", "ThreatDetected name|item|category|id|level|advise",
// "ScannerResultsReady <document>", ...
class RecordingEvents final : public IScanEvents {
 public:
  void NotifyCurrentScanItem(int stage, const std::string& item) override;
  void NotifyThreatDetected(const ScanThreatNotice& threat) override;
  void NotifyCleanerResultsReady(const std::string& document) override;
  void NotifyScannerResultsReady(const std::string& document) override;
  void NotifyStartScheduledScan() override;
  void NotifyCurrentClean(const std::string& item) override;
  void NotifyQurantinedItem(const std::string& text) override;

  std::vector<std::string> Lines() const;
  // Waits (at most hwtest::kWaitLimit) until a line starts with the prefix; false on time-out.
  bool WaitFor(const std::string& prefix);
  // The text after "<event> " of the first line of that event; empty when none.
  std::string Argument(const std::string& event) const;
  int Count(const std::string& event) const;
  // Waits (at most hwtest::Bound(30 s)) until the event came at least count times; false on time-out.
  bool WaitForCount(const std::string& event, int count);

 private:
  void Add(std::string line);
  int CountLocked(const std::string& event) const;

  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// Waits (at most hwtest::kWaitLimit) until the worker has no run; false on time-out.
bool WaitIdle(const ScanWorker& worker);

// A latch a test opens once.
class Latch {
 public:
  void Open();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Holds the worker before its first item until Release, which then waits until the worker
// sleeps past the hold: before its first item it can sleep only in a pause.
class HeldScan {
 public:
  explicit HeldScan(FakeEngine& engine) {
    const auto hold = engine.Hold();
    engine.beforeScan = [this] {
      worker_ = ThisThread();
      go_.Wait();
      left_.Open();
    };
  }
  // False when the worker does not fall asleep.
  bool ReleaseIntoSleep() {
    go_.Open();
    left_.Wait();
    return WaitAsleep(worker_);
  }

 private:
  Latch go_, left_;
  pid_t worker_ = 0;
};

}  // namespace scansvc::testing
