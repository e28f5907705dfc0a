#include "services/scan/ScanControl.h"

#include "platform/debug_output.h"
#include "services/scan/ScanConfiguration.h"

namespace scansvc {

bool ScanControl::Start(const char* method, const std::string& client, int kind, const std::string& path) {
  if (!worker_.StartScanWorker(kind, path)) {
    platform::OutputDebugString(std::string(method) + ": a scan is already running; the request of " + client +
                                " is refused");
    return false;
  }
  startingClient_ = client;
  return true;
}

bool ScanControl::DoCustomScan(const std::string& client) { return Start("DoCustomScan", client, kCustomScan, {}); }
bool ScanControl::DoQuickScan(const std::string& client) { return Start("DoQuickScan", client, kQuickScan, {}); }
bool ScanControl::DoDeepScan(const std::string& client) { return Start("DoDeepScan", client, kDeepScan, {}); }
bool ScanControl::RunContextScanner(const std::string& client, const std::string& path) {
  return Start("RunContextScanner", client, kContextScan, path);
}

void ScanControl::EnableScheduler() {
  if (scheduler_ != nullptr) scheduler_->Start();
}

void ScanControl::DisableScheduler() {
  if (scheduler_ != nullptr) scheduler_->Stop();
}

void ScanControl::ClientLeft(const std::string& client) {
  if (client.empty() || client != startingClient_) return;
  startingClient_.clear();
  if (worker_.Running()) {
    platform::OutputDebugString("The client " + client + " that started the scan left the bus");
    worker_.ReleaseClientWaits();
  }
}

}  // namespace scansvc
