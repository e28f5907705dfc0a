#include "services/scan/tests/ScanTestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/testkit/WaitUntil.h"

namespace scansvc::testing {

std::string ResultsDocument(const std::vector<std::pair<int, int>>& threatsAndAdvice) {
  std::string text = "<QdfwDuviroDigineResults><threats>";
  for (const auto& [id, advice] : threatsAndAdvice)
    text += "<threat id=\"" + std::to_string(id) + "\" adviseType=\"" + std::to_string(advice) + "\"/>";
  return text + "</threats></QdfwDuviroDigineResults>";
}

bool FakeEngine::Open(std::string_view definitions, std::string_view quarantine) {
  const auto hold = Hold();
  openedDefinitions = definitions;
  openedQuarantine = quarantine;
  return opens;
}
bool FakeEngine::Close() {
  const auto hold = Hold();
  closed = true;
  return true;
}
bool FakeEngine::ResetScanOptions() {
  const auto hold = Hold();
  optionCalls.clear();
  paths.clear();
  return true;
}
bool FakeEngine::SetStageCallback(IScanProgress* progress) {
  stage_ = progress;
  return true;
}
bool FakeEngine::SetDetailCallback(IScanProgress* progress) {
  detail_ = progress;
  return true;
}
bool FakeEngine::SetCleanerCallback(IScanProgress* progress) {
  cleaner_ = progress;
  return true;
}
bool FakeEngine::SetQuarantineCallback(IScanProgress* progress) {
  quarantine_ = progress;
  return true;
}
bool FakeEngine::SetScanOption(int option, bool value) {
  const auto hold = Hold();
  optionCalls.emplace_back(option, value);
  // The engine refuses the unused indices.
  return !refusesSettings && option != 5 && option != 8 && option != 9 && option != 14 && option != 17;
}
bool FakeEngine::SetLowRiskThreatDetection(bool enable) {
  const auto hold = Hold();
  lowRisk = enable;
  return !refusesSettings;
}
bool FakeEngine::AddPathToScan(std::string_view path) {
  const auto hold = Hold();
  paths.emplace_back(path);
  return !refusesSettings;
}
bool FakeEngine::ClearUserKnownEntityList() {
  const auto hold = Hold();
  ++entityListClears;
  entities.clear();
  return !refusesSettings;
}
bool FakeEngine::AddUserKnownEntity(const KnownEntity& entity) {
  const auto hold = Hold();
  entities.push_back(entity);
  return true;
}
bool FakeEngine::QueryThreatRating(int threatId, ThreatRating& rating) {
  rating.level = threatId % 5 + 1;
  rating.adviseType = 3;
  return true;
}
// The script is read under the lock and played without it: the worker's callbacks and a
// test's held step may wait on the test.
int FakeEngine::RunScanner() {
  auto hold = Hold();
  const std::function<void()> before = beforeScan;
  hold.unlock();
  if (before) before();
  hold.lock();
  const std::vector<FakeItem> script = items;
  hold.unlock();
  for (const FakeItem& item : script) {
    if (stage_ != nullptr) stage_->OnStage(item.stage);
    if (!detail_->OnItem(item.stage, item.threatName, item.item, item.category, item.threatId)) return 2;
  }
  hold.lock();
  return scanResult;
}
std::string FakeEngine::ScannerResults() {
  const auto hold = Hold();
  return scannerDocument;
}
bool FakeEngine::RunCleaner(const std::optional<std::string>& document) {
  auto hold = Hold();
  cleanedDocument = document;
  const std::function<void()> before = beforeClean;
  hold.unlock();
  if (before) before();
  hold.lock();
  const std::vector<std::string> script = cleanItems;
  hold.unlock();
  for (const std::string& item : script) {
    if (!cleaner_->OnClean(item)) break;
    hold.lock();
    cleaned.push_back(item);
    hold.unlock();
    quarantine_->OnQuarantine("{quarantined} " + item, 1, true);
  }
  return true;
}
std::optional<std::string> FakeEngine::CleanerResults() {
  const auto hold = Hold();
  return "cleaned:" + cleanedDocument.value_or(std::nullopt).value_or("<none>");
}

std::vector<int> FakeEngine::OptionsSet(bool value) const {
  std::vector<int> set;
  for (const auto& [option, to] : optionCalls)
    if (to == value) set.push_back(option);
  return set;
}

std::optional<ScanProfile> TableProfiles::Load(int profile) {
  const auto found = profiles.find(profile);
  if (found == profiles.end()) return std::nullopt;
  return found->second;
}

void RecordingEvents::Add(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
  added_.notify_all();
}
void RecordingEvents::NotifyCurrentScanItem(int stage, const std::string& item) {
  Add("CurrentScanItem " + std::to_string(stage) + " " + item);
}
void RecordingEvents::NotifyThreatDetected(const ScanThreatNotice& threat) {
  Add("ThreatDetected " + threat.threatName + "|" + threat.item + "|" + threat.category + "|" +
      std::to_string(threat.threatId) + "|" + std::to_string(threat.riskLevel) + "|" +
      std::to_string(threat.adviseType));
}
void RecordingEvents::NotifyCleanerResultsReady(const std::string& document) { Add("CleanerResultsReady " + document); }
void RecordingEvents::NotifyScannerResultsReady(const std::string& document) { Add("ScannerResultsReady " + document); }
void RecordingEvents::NotifyStartScheduledScan() { Add("StartScheduledScan"); }
void RecordingEvents::NotifyCurrentClean(const std::string& item) { Add("CurrentClean " + item); }
void RecordingEvents::NotifyQurantinedItem(const std::string& text) { Add("QurantinedItem " + text); }

std::vector<std::string> RecordingEvents::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool RecordingEvents::WaitFor(const std::string& prefix) {
  std::unique_lock<std::mutex> lock(mutex_);
  return added_.wait_for(lock, hwtest::kWaitLimit, [&] {
    for (const std::string& line : lines_)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  });
}

std::string RecordingEvents::Argument(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : lines_)
    if (line.rfind(event + " ", 0) == 0) return line.substr(event.size() + 1);
  return {};
}

int RecordingEvents::Count(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(event);
}

int RecordingEvents::CountLocked(const std::string& event) const {
  int count = 0;
  for (const std::string& line : lines_) count += line == event || line.rfind(event + " ", 0) == 0 ? 1 : 0;
  return count;
}

bool RecordingEvents::WaitForCount(const std::string& event, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The events of whole scans, which take a few seconds each alone.
  return added_.wait_for(lock, hwtest::Bound(std::chrono::seconds(30)), [&] { return CountLocked(event) >= count; });
}

bool WaitIdle(const ScanWorker& worker) {
  return hwtest::WaitUntil([&worker] { return !worker.Running(); });
}

void Latch::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void Latch::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!opened_.wait_for(lock, hwtest::kWaitLimit, [this] { return open_; })) ADD_FAILURE() << "the latch never opened";
}

}  // namespace scansvc::testing
