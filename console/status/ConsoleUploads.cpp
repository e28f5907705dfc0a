#include "console/status/ConsoleUploads.h"

#include <memory>

#include "clients/uploader/HwLogUploader.h"
#include "platform/com.h"
#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwMiscSettings.h"

namespace hwstatus {

bool ManagementConsoleEnabled() {
  try {
    CHwMiscSettingsFactory factory;
    if (factory.Initailize() != 1) return false;
    const std::unique_ptr<CHwMiscNotifications> console = factory.GetNotifications();
    return console != nullptr && console->ConsoleEnabled() != 0;
  } catch (const CHwComError&) {
    return false;
  }
}

bool IntervalTimer::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (fired_) stopped_.wait_for(lock, period_, [this] { return stop_; });
  fired_ = true;
  return !stop_;
}

void IntervalTimer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  stopped_.notify_all();
}

ConsoleUploads::ConsoleUploads(std::function<bool()> consoleEnabled) : consoleEnabled_(std::move(consoleEnabled)) {}

ConsoleUploads::~ConsoleUploads() {
  if (timer_ != nullptr) timer_->Stop();
  if (status_.joinable()) status_.join();
  Reap(true);
}

void ConsoleUploads::Start(std::function<void()> upload) {
  if (!consoleEnabled_()) return;
  Reap(false);
  std::lock_guard<std::mutex> lock(mutex_);
  Upload& slot = uploads_.emplace_back();
  slot.thread = std::thread([this, &slot, upload = std::move(upload)] {
    platform::CoInitialize(nullptr);
    upload();
    platform::CoUninitialize();
    std::lock_guard<std::mutex> done(mutex_);
    slot.done = true;
  });
}

void ConsoleUploads::Reap(bool all) {
  std::list<Upload> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = uploads_.begin(); it != uploads_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), uploads_, it);
      it = next;
    }
  }
  for (Upload& upload : finished) upload.thread.join();
}

void ConsoleUploads::WaitForUploads() { Reap(true); }

void ConsoleUploads::UploadManualScanLogProc(std::string fileName) {
  Start([name = std::move(fileName)] { CHwAllLogUploader::UploadManualScanLog(name); });
}

void ConsoleUploads::UploadRealtimeLogProc(std::string fileName) {
  Start([name = std::move(fileName)] { CHwAllLogUploader::StartUploadRealtimeLog(name); });
}

void ConsoleUploads::UploadUpdateLogProc(std::string fileName) {
  Start([name = std::move(fileName)] {
    CHwAllLogUploader uploader;
    uploader.UploadUpdateLog(name);
  });
}

void ConsoleUploads::UploadEventLogProc(std::string fileName) {
  Start([name = std::move(fileName)] { CHwAllLogUploader::StartUploadEventLog(name); });
}

void ConsoleUploads::UploadQuarantineLogProc(std::string fileName) {
  Start([name = std::move(fileName)] { CHwAllLogUploader::StartUploadQuarantineLog(name); });
}

void ConsoleUploads::StatusUploadThreadProc(StatusTimer& timer, ThreatDefVersions versions) {
  if (status_.joinable()) return;
  timer_ = &timer;
  status_ = std::thread([this, &timer, versions = std::move(versions)] {
    platform::CoInitialize(nullptr);
    while (timer.Wait()) {
      if (!consoleEnabled_()) continue;
      platform::OutputDebugString("CurrentThreatDefInfo *CHwEngine::GetThreatDefInfoForConsole()");
      const auto [engineVersion, releaseDate] = versions();
      CHwAllLogUploader::StartUploadSystemStatus(engineVersion, releaseDate);
      CHwAllLogUploader::StartUpLoadClientLog();
      platform::OutputDebugString("Threat engine Version");
      platform::OutputDebugString(engineVersion);
      platform::OutputDebugString("Global Threat Engine Update");
      platform::OutputDebugString(releaseDate);
    }
    platform::CoUninitialize();
  });
}

}  // namespace hwstatus
