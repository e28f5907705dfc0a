#include "services/update/tests/UpdateTestKit.h"
#include "platform/testkit/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace updsvc::testing {

void RecordingUpdateEvents::NotifyThreatDefDownload(const std::string& version, int status, long total, long soFar) {
  Add("ThreatDefDownload " + version + "|" + std::to_string(status) + "|" + std::to_string(total) + "|" +
      std::to_string(soFar));
}
void RecordingUpdateEvents::NotifyUpdateLogGenerated(const std::string& fileName) {
  Add("UpdateLogGenerated " + fileName);
}
void RecordingUpdateEvents::NotifyAutomaticUpdateStarted() { Add("AutomaticUpdateStarted"); }
void RecordingUpdateEvents::NotifyAutomaticUpdateCompleted() { Add("AutomaticUpdateCompleted"); }
void RecordingUpdateEvents::NotifyManualUpdateCompleted() { Add("ManualUpdateCompleted"); }
void RecordingUpdateEvents::NotifyUpdateFailed(const std::string& reason) { Add("UpdateFailed " + reason); }

void RecordingUpdateEvents::Add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  added_.notify_all();
}

std::vector<std::string> RecordingUpdateEvents::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int RecordingUpdateEvents::Count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const std::string& line : lines_)
    if (line.rfind(prefix, 0) == 0) ++count;
  return count;
}

bool RecordingUpdateEvents::WaitFor(const std::string& prefix, int count) {
  std::unique_lock lock(mutex_);
  return added_.wait_for(lock, hwtest::kWaitLimit, [&] {
    int seen = 0;
    for (const std::string& line : lines_)
      if (line.rfind(prefix, 0) == 0) ++seen;
    return seen >= count;
  });
}

std::string ScriptedHost::DefinitionsVersion() {
  std::lock_guard lock(mutex_);
  return version;
}

bool ScriptedHost::ApplyDefinitionUpdate(const std::string& path) {
  Note("ApplyDefinitionUpdate " + path);
  if (applyResult) Updated();
  return applyResult;
}

bool ScriptedHost::GlobalUpdate(const GlobalServer& server, const std::string& downloadsFolder,
                                const DownloadProgress& progress) {
  Note("GlobalUpdate " + server.url + " " + downloadsFolder +
       (server.proxyProfile == 3 ? " via " + server.proxyServer : ""));
  if (duringDownload) duringDownload(progress);
  if (downloadResult) Updated();
  return downloadResult;
}

bool ScriptedHost::EnterpriseUpdate(long currentVersion, const std::string& server, int port,
                                    const DownloadProgress& progress) {
  Note("EnterpriseUpdate " + std::to_string(currentVersion) + " " + server + ":" + std::to_string(port));
  if (duringDownload) duringDownload(progress);
  if (downloadResult) Updated();
  return downloadResult;
}

void ScriptedHost::Updated() {
  std::lock_guard lock(mutex_);
  if (!updatedVersion.empty()) version = updatedVersion;
}

void ScriptedHost::Note(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> ScriptedHost::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ScriptedHost::Count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const std::string& call : calls_)
    if (call.rfind(prefix, 0) == 0) ++count;
  return count;
}

void Gate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}
// A gate the test forgot (or failed before opening) lets go at the limit and says so.
void Gate::Wait() {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, hwtest::kWaitLimit, [this] { return open_; })) ADD_FAILURE() << "the gate never opened";
}
void Gate::Enter() {
  std::unique_lock lock(mutex_);
  entered_ = true;
  changed_.notify_all();
  if (!changed_.wait_for(lock, hwtest::kWaitLimit, [this] { return open_; })) ADD_FAILURE() << "the gate never opened";
}
void Gate::WaitEntered() {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, hwtest::kWaitLimit, [this] { return entered_; }))
    ADD_FAILURE() << "nothing entered the gate";
}

}  // namespace updsvc::testing
