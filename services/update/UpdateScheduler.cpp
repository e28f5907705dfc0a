#include "services/update/UpdateScheduler.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "services/frame/EventLog.h"
#include "services/update/UpdateSettings.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"
#include "xml/HwUpdateRecord.h"

namespace updsvc {
namespace {

constexpr std::int64_t kHourMs = 3600000;
// Names tried after a taken one (a second run within the same second).
constexpr int kMaxRecordNameTries = 3600;

// The next second of a local time, carried into the minute, hour, day, month and year.
void AddSecond(SYSTEMTIME& t) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (++t.wSecond < 60) return;
  t.wSecond = 0;
  if (++t.wMinute < 60) return;
  t.wMinute = 0;
  if (++t.wHour < 24) return;
  t.wHour = 0;
  const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  const int days = t.wMonth == 2 && leap ? 29 : kDays[(t.wMonth + 11) % 12];
  if (++t.wDay <= days) return;
  t.wDay = 1;
  if (++t.wMonth <= 12) return;
  t.wMonth = 1;
  ++t.wYear;
}

std::string RecordName(const SYSTEMTIME& t) {
  char name[64];
  std::snprintf(name, sizeof name, "%04u%02u%02u%02u%02u%02u.xml", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return name;
}

}  // namespace

CHwUpdateScheduler::CHwUpdateScheduler(IUpdateHost& host, IUpdateEvents& events, svcframe::TimerClock& clock,
                                       std::chrono::milliseconds applyWait)
    : host_(host), events_(events), clock_(clock), applyWait_(applyWait) {}

CHwUpdateScheduler::~CHwUpdateScheduler() { Shutdown(); }

void CHwUpdateScheduler::Arm() {
  const UpdateSettings settings = ReadUpdateSettings();
  cancel_ = true;
  stop_ = true;
  DisarmTimer();
  if (!settings.automatic) return;
  stop_ = false;
  const std::int64_t period = ClampedIntervalHours(settings.intervalHours) * kHourMs;
  // The first signal a full period from now: arming never waits on the timer itself.
  timer_ = std::make_unique<svcframe::PeriodicTimer>(clock_, period, period);
  timerThread_ = std::thread([this] { TimerThreadProc(); });
}

void CHwUpdateScheduler::DisarmTimer() {
  if (timer_ != nullptr) timer_->Cancel();
  if (timerThread_.joinable()) timerThread_.join();
  timer_.reset();
}

void CHwUpdateScheduler::Shutdown() {
  stop_ = true;
  cancel_ = true;
  DisarmTimer();
  std::list<RunThread> threads;
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    changed_.notify_all();
    threads.swap(threads_);
  }
  for (RunThread& run : threads) run.thread.join();
}

bool CHwUpdateScheduler::TakeRun(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [this] { return !running_ || shuttingDown_; });
  if (running_ || shuttingDown_) return false;
  running_ = true;
  return true;
}

bool CHwUpdateScheduler::ShuttingDown() const {
  std::lock_guard lock(mutex_);
  return shuttingDown_;
}

bool CHwUpdateScheduler::Busy() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void CHwUpdateScheduler::ReleaseRun() {
  std::lock_guard lock(mutex_);
  running_ = false;
  changed_.notify_all();
}

bool CHwUpdateScheduler::Spawn(std::function<void()> body) {
  std::list<RunThread> finished;
  {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return false;
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (*it->done) finished.splice(finished.end(), threads_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([body = std::move(body), done] {
                          body();
                          *done = true;
                        }),
                        done});
  }
  for (RunThread& run : finished) run.thread.join();
  return true;
}

void CHwUpdateScheduler::TimerThreadProc() {
  while (!stop_) {
    if (!timer_->Wait() || stop_) break;
    // A signal while another run goes on is dropped; the next comes a period later.
    if (!TakeRun(std::chrono::milliseconds::zero())) continue;
    automatic_ = true;
    automaticRun_ = true;
    Run(RunKind::kAutomatic);
    automaticRun_ = false;
    ReleaseRun();
  }
}

void CHwUpdateScheduler::Start() {
  automatic_ = false;
  if (!TakeRun(std::chrono::milliseconds::zero())) {
    platform::OutputDebugString("An update runs already: this one is deferred");
    events_.NotifyThreatDefDownload("", kDownloadDeferred, 0, 0);
    return;
  }
  if (!Spawn([this] {
        Run(RunKind::kManual);
        ReleaseRun();
      }))
    ReleaseRun();
}

bool CHwUpdateScheduler::ApplyUpdate(const std::string& path, uid_t caller) {
  {
    std::lock_guard lock(mutex_);
    if (!applying_.insert(caller).second) return false;
  }
  auto ended = [this, caller] {
    std::lock_guard lock(mutex_);
    applying_.erase(caller);
  };
  // The caller may apply again once its file was tried (or its wait ended).
  const bool started = Spawn([this, path, ended] {
    if (TakeRun(applyWait_)) {
      const bool applied = host_.ApplyDefinitionUpdate(path);
      ended();
      WriteUpdateRecord(kManualSource, applied);
      events_.NotifyManualUpdateCompleted();
      host_.ReportToSecurityCenter();
      ReleaseRun();
      return;
    }
    ended();
    if (ShuttingDown()) return;
    platform::OutputDebugString("The update " + path + " was not applied: another update ran for too long");
    WriteUpdateRecord(kManualSource, false);
    events_.NotifyManualUpdateCompleted();
  });
  if (!started) ended();
  return true;
}

void CHwUpdateScheduler::GetUpdateVersion(std::string& version, std::string& releaseDate) {
  version = host_.DefinitionsVersion();
  releaseDate = host_.DefinitionsReleaseDate();
}

void CHwUpdateScheduler::Run(RunKind kind) {
  const bool automatic = kind == RunKind::kAutomatic;
  const UpdateSettings settings = ReadUpdateSettings();
  if (scanRunning_) {
    if (!automatic) events_.NotifyThreatDefDownload("", kDownloadDeferred, 0, 0);
    return;
  }
  if (automatic) events_.NotifyAutomaticUpdateStarted();
  cancel_ = false;
  runOffered_ = false;
  runApplying_ = false;
  std::string source;
  bool success = false;
  if (settings.profile == 2) {
    source = kGlobalServersSource;
    if (ServerConfigured(settings.global.url)) {
      success = UpdateFromGlobalServer(settings);
    } else {
      FailBeforeDownload(kNoServerReason);
    }
  } else {
    source = LastActiveLocalServer(settings).name;
    if (!source.empty()) {
      success = UpdateFromLocalServer(settings);
    } else {
      FailBeforeDownload(kNoServerReason);
    }
  }
  if (automatic) events_.NotifyAutomaticUpdateCompleted();
  host_.ReportToSecurityCenter();
  try {
    CHwApStatistics::SetLastUpdatePerfomed();
  } catch (const CHwComError&) {
    platform::OutputDebugString("The time of the update cannot be noted in the statistics");
  }
  WriteUpdateRecord(source, success);
}

void CHwUpdateScheduler::FailBeforeDownload(const char* reason) {
  platform::OutputDebugString(std::string("The update failed: ") + reason);
  if (automatic_) return;
  events_.NotifyUpdateFailed(reason);
  events_.NotifyThreatDefDownload("", kDownloadFailed, 0, 0);
}

int CHwUpdateScheduler::Progress(const std::string& version, int status, long total, long soFar) {
  char line[96];
  std::snprintf(line, sizeof line, "Status=%d FileSize=%ld DownloadedSize=%ld", status, total, soFar);
  platform::OutputDebugString(line);
  // The libraries report a failure as status 7 alone: how far the run got says why. A
  // version or a piece means the server answered; applying means the package came whole
  // and the engine, which checks the signature first, refused it.
  if (!version.empty() || status == 0) runOffered_ = true;
  if (status == 1) runApplying_ = true;
  if (!automatic_) {
    if (status == kDownloadFailed)
      events_.NotifyUpdateFailed(runApplying_ ? kRefusedReason : runOffered_ ? kDownloadReason : kNotReachedReason);
    events_.NotifyThreatDefDownload(version, status, total, soFar);
  }
  return cancel_ ? 0 : 1;
}

bool CHwUpdateScheduler::UpdateFromGlobalServer(const UpdateSettings& settings) {
  const std::string downloads = platform::ProgramFolder() + "\\Downloads";
  platform::OutputDebugString(settings.global.url);
  platform::OutputDebugString(settings.global.vender);
  platform::OutputDebugString(host_.DefinitionsVersion());
  const bool ok = host_.GlobalUpdate(settings.global, downloads,
                                     [this](const std::string& version, int status, long total, long soFar) {
                                       return Progress(version, status, total, soFar);
                                     });
  if (ok) {
    host_.ClearVerdictCache();
  } else {
    platform::OutputDebugString(settings.global.proxyProfile == 3 ? "ThreatUpdateViaProxy failed"
                                                                  : "TheatUpdate failed");
  }
  return ok;
}

bool CHwUpdateScheduler::UpdateFromLocalServer(const UpdateSettings& settings) {
  const LocalServer server = LastActiveLocalServer(settings);
  const long current = std::strtol(host_.DefinitionsVersion().c_str(), nullptr, 10);  // "N/A" reads 0
  const bool ok = host_.EnterpriseUpdate(current, server.name, server.port,
                                         [this](const std::string&, int status, long total, long soFar) {
                                           return Progress("", status, total, soFar);
                                         });
  if (ok) host_.ClearVerdictCache();
  return ok;
}

void CHwUpdateScheduler::WriteUpdateRecord(const std::string& source, bool success) {
  const std::string version = host_.DefinitionsVersion();
  // Kept in the journal too, where no console keeps the records.
  svcframe::LogEvent("HarrowindAPSvc", success ? svcframe::EventLevel::kNotice : svcframe::EventLevel::kError,
                     std::string(success ? "Update from " : "Update failed from ") + source + ": definitions version " +
                         version,
                     false);
  const std::string folder = platform::ProgramFolder() + "\\Update\\";
  std::lock_guard lock(recordMutex_);
  // The local time names the record; a second record within the same second takes the
  // next free second, so none overwrites another.
  SYSTEMTIME stamp{};
  platform::GetLocalTime(&stamp);
  std::string name = RecordName(stamp);
  for (int i = 0; i < kMaxRecordNameTries && platform::GetFileAttributes(folder + name) != INVALID_FILE_ATTRIBUTES;
       ++i) {
    AddSecond(stamp);
    name = RecordName(stamp);
  }
  try {
    CHwUpdateLogFactory factory;
    factory.Initialize();
    const std::unique_ptr<CHwUpdateLog> record = factory.GetUpdateLog();
    record->SetLatestDownloadedVersion(version);
    record->SetSource(source);
    record->SetStatus(success ? "Success" : "Failed");
    factory.Save(name);
  } catch (const CHwComError&) {
    platform::OutputDebugString("The update record " + name + " cannot be saved");
    return;
  }
  events_.NotifyUpdateLogGenerated(name);
}

}  // namespace updsvc
