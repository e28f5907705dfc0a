// The update control's test helpers: recorded events and a scripted host.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "services/update/UpdateEvents.h"
#include "services/update/UpdateHost.h"

namespace updsvc::testing {

class RecordingUpdateEvents final : public IUpdateEvents {
 public:
  void NotifyThreatDefDownload(const std::string& version, int status, long total, long soFar) override;
  void NotifyUpdateLogGenerated(const std::string& fileName) override;
  void NotifyAutomaticUpdateStarted() override;
  void NotifyAutomaticUpdateCompleted() override;
  void NotifyManualUpdateCompleted() override;
  void NotifyUpdateFailed(const std::string& reason) override;

  std::vector<std::string> Lines() const;
  // Waits (at most hwtest::kWaitLimit) until `count` lines start with the prefix.
  bool WaitFor(const std::string& prefix, int count = 1);
  int Count(const std::string& prefix) const;

 private:
  void Add(std::string line);
  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// A host whose answers the test sets; every call is noted.
class ScriptedHost final : public IUpdateHost {
 public:
  std::string DefinitionsVersion() override;
  std::string DefinitionsReleaseDate() override { return "2024-06-01"; }
  bool ApplyDefinitionUpdate(const std::string& path) override;
  bool GlobalUpdate(const GlobalServer& server, const std::string& downloadsFolder,
                    const DownloadProgress& progress) override;
  bool EnterpriseUpdate(long currentVersion, const std::string& server, int port,
                        const DownloadProgress& progress) override;
  void ClearVerdictCache() override { Note("ClearVerdictCache"); }
  void ReportToSecurityCenter() override { Note("ReportToSecurityCenter"); }

  std::vector<std::string> Calls() const;
  int Count(const std::string& prefix) const;

  std::string version = "110";
  // What a successful download or apply leaves in place; empty leaves `version` as it was
  // (nothing newer).
  std::string updatedVersion;
  bool applyResult = true;
  bool downloadResult = true;
  // Runs inside a download (GlobalUpdate or EnterpriseUpdate) with its progress.
  std::function<void(const DownloadProgress&)> duringDownload;

 private:
  void Updated();
  void Note(const std::string& call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A gate a test opens once.
class Gate {
 public:
  void Open();
  void Wait();
  void WaitEntered();
  void Enter();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

}  // namespace updsvc::testing
