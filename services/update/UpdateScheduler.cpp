#include "services/update/UpdateScheduler.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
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

// Where a local server is reached.
std::string LocalServerAddress(const LocalServer& server) {
  return "ftp://" + server.name + ":" + std::to_string(server.port) + "/";
}

// Where the global server's download library looks: the component and language folder the
// run names (UpdateFromGlobalServer), and the proxy it goes through.
std::string GlobalServerAddress(const GlobalServer& server) {
  std::string url = server.url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string address = url + "/ThreatDef/EN/";
  if (server.proxyProfile == 3)
    address += " via the proxy " + server.proxyServer + ":" + std::to_string(server.proxyPort);
  return address;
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
  {
    std::lock_guard lock(mutex_);
    if (!startPending_ || shuttingDown_) {
      startPending_ = false;
      running_ = false;
      changed_.notify_all();
      return;
    }
    // The slot passes straight to the start that waited for it.
    startPending_ = false;
  }
  StartManualRun();
}

void CHwUpdateScheduler::StartManualRun() {
  if (!Spawn([this] {
        automatic_ = false;
        Run(RunKind::kManual);
        ReleaseRun();
      }))
    ReleaseRun();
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
  {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return;
    if (running_) {
      // Runs never overlap, and a start is never lost: the running one may already have
      // decided and said what it came to. This one runs after it; more starts meanwhile
      // join it.
      startPending_ = true;
      platform::OutputDebugString("An update runs already: this one follows it");
      return;
    }
    running_ = true;
  }
  StartManualRun();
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
    UpdateOutcome outcome;
    outcome.source = kManualSource;
    outcome.address = platform::HostPathText(path);
    if (TakeRun(applyWait_)) {
      const std::string before = host_.DefinitionsVersion();
      platform::SetLastFailureText("");
      const bool applied = host_.ApplyDefinitionUpdate(path);
      outcome.kind = Judge(applied, before);
      if (!applied) outcome.reason = FailureReason("the scan engine refused the update");
      ended();
      WriteUpdateRecord(outcome);
      events_.NotifyManualUpdateCompleted();
      host_.ReportToSecurityCenter();
      ReleaseRun();
      return;
    }
    ended();
    if (ShuttingDown()) return;
    platform::OutputDebugString("The update " + path + " was not applied: another update ran for too long");
    outcome.reason = "not applied: another update ran for too long";
    WriteUpdateRecord(outcome);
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
    if (!automatic) {
      // The console hears the deferral; whoever else started it reads it here.
      svcframe::LogEvent("HarrowindAPSvc", svcframe::EventLevel::kNotice,
                         "Update not run: a scan runs; start it again when the scan has ended", false);
      events_.NotifyThreatDefDownload("", kDownloadDeferred, 0, 0);
    }
    return;
  }
  if (automatic) events_.NotifyAutomaticUpdateStarted();
  cancel_ = false;
  runOffered_ = false;
  runApplying_ = false;
  UpdateOutcome outcome;
  const std::string before = host_.DefinitionsVersion();
  platform::SetLastFailureText("");
  bool success = false;
  bool tried = false;
  if (settings.profile == 2) {
    outcome.source = kGlobalServersSource;
    outcome.address = GlobalServerAddress(settings.global);
    tried = ServerConfigured(settings.global.url);
    if (tried) success = UpdateFromGlobalServer(settings);
  } else {
    const LocalServer server = LastActiveLocalServer(settings);
    outcome.source = server.name;
    tried = !server.name.empty();
    if (tried) {
      outcome.address = LocalServerAddress(server);
      success = UpdateFromLocalServer(settings);
    }
  }
  if (!tried) FailBeforeDownload(kNoServerReason);
  outcome.kind = Judge(success, before);
  if (!tried) {
    outcome.reason = kNoServerReason;
  } else if (!success) {
    outcome.reason = FailureReason(RunFailureReason());
  } else if (outcome.kind == UpdateOutcome::Kind::kFailed) {
    outcome.reason = kVersionUnknownReason;
  }
  if (automatic) events_.NotifyAutomaticUpdateCompleted();
  host_.ReportToSecurityCenter();
  // The last update performed is the last one that changed the definitions: a failed run,
  // or one that found nothing newer, changed nothing.
  if (outcome.kind == UpdateOutcome::Kind::kApplied) {
    try {
      CHwApStatistics::SetLastUpdatePerfomed();
    } catch (const CHwComError&) {
      platform::OutputDebugString("The time of the update cannot be noted in the statistics");
    }
  }
  WriteUpdateRecord(outcome);
}

UpdateOutcome::Kind CHwUpdateScheduler::Judge(bool succeeded, const std::string& versionBefore) {
  if (!succeeded) return UpdateOutcome::Kind::kFailed;
  // A version that cannot be read, before or after, says nothing of what the run did: not
  // "no update" but a failure (kVersionUnknownReason).
  const std::string versionAfter = host_.DefinitionsVersion();
  const auto known = [](const std::string& version) { return !version.empty() && version != "N/A"; };
  if (!known(versionBefore) || !known(versionAfter)) return UpdateOutcome::Kind::kFailed;
  // A library that found nothing newer, or a package of the version in place, succeeds
  // without a change: that is no update.
  return versionAfter == versionBefore ? UpdateOutcome::Kind::kNothingNewer : UpdateOutcome::Kind::kApplied;
}

const char* CHwUpdateScheduler::RunFailureReason() const {
  return runApplying_ ? kRefusedReason : runOffered_ ? kDownloadReason : kNotReachedReason;
}

std::string CHwUpdateScheduler::FailureReason(const std::string& otherwise) {
  std::string reason = platform::GetLastFailureText();
  return reason.empty() ? otherwise : reason;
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
    if (status == kDownloadFailed) events_.NotifyUpdateFailed(FailureReason(RunFailureReason()));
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

const char* CHwUpdateScheduler::RecordStatus(UpdateOutcome::Kind kind) {
  switch (kind) {
    case UpdateOutcome::Kind::kApplied: return "Success";
    // Not "Success": a history of such runs would read as updates that never changed anything.
    case UpdateOutcome::Kind::kNothingNewer: return "No update";
    case UpdateOutcome::Kind::kFailed: break;
  }
  return "Failed";
}

void CHwUpdateScheduler::WriteUpdateRecord(const UpdateOutcome& outcome) {
  const std::string version = host_.DefinitionsVersion();
  const bool success = outcome.kind != UpdateOutcome::Kind::kFailed;
  // Kept in the journal too, where no console keeps the records: what happened, where
  // from, and for a failure why.
  std::string from = outcome.source.empty() ? std::string("no server") : outcome.source;
  if (!outcome.address.empty()) from += " (" + outcome.address + ")";
  std::string line;
  switch (outcome.kind) {
    case UpdateOutcome::Kind::kApplied: line = "Update from " + from + ": definitions version " + version; break;
    case UpdateOutcome::Kind::kNothingNewer:
      line = "Update from " + from + ": no update: nothing newer for version " + version;
      break;
    case UpdateOutcome::Kind::kFailed:
      // The reason last: a line is cut at its length, and the reason is the part that may be long.
      line = "Update failed from " + from + ": definitions version " + version + " kept: " + outcome.reason;
      break;
  }
  svcframe::LogEvent("HarrowindAPSvc", success ? svcframe::EventLevel::kNotice : svcframe::EventLevel::kError, line,
                     false);
  const std::string& source = outcome.source;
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
    record->SetStatus(RecordStatus(outcome.kind));
    factory.Save(name);
  } catch (const CHwComError&) {
    platform::OutputDebugString("The update record " + name + " cannot be saved");
    return;
  }
  events_.NotifyUpdateLogGenerated(name);
}

}  // namespace updsvc
