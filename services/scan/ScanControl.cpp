#include "services/scan/ScanControl.h"

#include <utility>

#include "platform/debug_output.h"
#include "services/scan/ScanConfiguration.h"

namespace scansvc {

bool ScanControl::Start(const char* method, const std::string& client, int kind, const std::string& path,
                        ScanRequester requester, std::optional<CustomScanChoice> chosen) {
  // Runs start on one thread only: with none running, none starts before this one, and
  // the new run's first event already knows its client.
  if (worker_.Running()) {
    platform::OutputDebugString(std::string(method) + ": a scan is already running; the request of " + client +
                                " is refused");
    return false;
  }
  std::string previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(startingClient_, client);
  }
  if (worker_.StartScanWorker(kind, path, std::move(requester), std::move(chosen))) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  startingClient_ = previous;
  return false;
}

bool ScanControl::DoCustomScan(const std::string& client, ScanRequester requester,
                               std::optional<CustomScanChoice> chosen) {
  return Start("DoCustomScan", client, kCustomScan, {}, std::move(requester), std::move(chosen));
}
bool ScanControl::DoQuickScan(const std::string& client, ScanRequester requester, std::vector<std::string> ownFolders) {
  CustomScanChoice own;
  own.paths = std::move(ownFolders);
  return Start("DoQuickScan", client, kQuickScan, {}, std::move(requester), std::move(own));
}
bool ScanControl::DoDeepScan(const std::string& client, ScanRequester requester) {
  return Start("DoDeepScan", client, kDeepScan, {}, std::move(requester));
}
bool ScanControl::RunContextScanner(const std::string& client, const std::string& path, ScanRequester requester) {
  return Start("RunContextScanner", client, kContextScan, path, std::move(requester));
}

std::string ScanControl::StartingClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return startingClient_;
}

void ScanControl::EnableScheduler() {
  if (scheduler_ != nullptr) scheduler_->Start();
}

void ScanControl::DisableScheduler() {
  if (scheduler_ != nullptr) scheduler_->Stop();
}

void ScanControl::ClientLeft(const std::string& client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client.empty() || client != startingClient_) return;
    startingClient_.clear();
  }
  if (worker_.Running()) {
    platform::OutputDebugString("The client " + client + " that started the scan left the bus");
    worker_.ReleaseClientWaits();
  }
}

}  // namespace scansvc
