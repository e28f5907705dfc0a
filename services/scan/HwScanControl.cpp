#include "services/scan/HwScanControl.h"

#include <tuple>
#include <utility>

#include "platform/debug_output.h"
#include "platform/files.h"
#include "services/frame/Authority.h"
#include "services/frame/BusPath.h"
#include "services/frame/BusSignals.h"
#include "services/frame/BusText.h"
#include "services/frame/CallerAccess.h"
#include "services/frame/EventLog.h"
#include "services/scan/QuickScanFolders.h"
#include "services/scan/ScanConfiguration.h"

namespace scansvc {

using svcframe::RepairUtf8;

CHwScanControl::CHwScanControl(svcframe::ServiceContext& context, ScanControl& control)
    : AdaptorInterfaces(context.connection, kScanControlPath), context_(context), control_(control) {
  registerAdaptor();
}

CHwScanControl::~CHwScanControl() { unregisterAdaptor(); }

svcframe::Caller CHwScanControl::Caller() {
  svcframe::Caller caller = svcframe::IdentifyCaller(getObject(), context_.policy);
  // Remembered before the clients learn of it: one already gone is reported at once.
  if (caller.privileged) privilegedClients_.insert(caller.sender);
  context_.clients.Add(caller.sender, caller.credentials.uid);
  return caller;
}

void CHwScanControl::ClientLeft(const std::string& client) {
  privilegedClients_.erase(client);
  watchers_.erase(client);
}

svcframe::Caller CHwScanControl::Steering(const char* method) {
  svcframe::Caller caller = Caller();
  // With no run, a steer changes nothing: said so, rather than answered as done or refused.
  if (!control_.Busy()) svcframe::Refuse(method, caller, kNoScanRunningError, "no scan is running");
  if (!caller.privileged && caller.sender != control_.StartingClient()) {
    svcframe::Deny(method, caller, "only the client that started the scan steers it");
  }
  return caller;
}

void CHwScanControl::Start(const char* method, int kind, const std::string& given,
                           std::optional<CustomScanChoice> chosen) {
  const svcframe::Caller caller = Caller();
  const std::string path = kind == kContextScan ? svcframe::MachinePathFromBus(method, given) : std::string();
  ScanRequester requester;
  if (!caller.privileged) {
    requester.actAs = caller.identity;
    // Asked without the user: a scan start never waits on a password prompt.
    requester.mayRunPostScan = svcframe::Authorised(context_, caller, svcframe::kActionRunRecoveryTools, false);
  }
  // Named before the run starts, since it may clean at once; put back when it does not start.
  std::string before;
  std::optional<uid_t> userBefore;
  {
    std::lock_guard lock(cleanerLock_);
    before = std::exchange(cleaner_, svcframe::CallerText(caller));
    userBefore = std::exchange(runUser_, caller.credentials.uid);
  }
  bool started = false;
  switch (kind) {
    case kCustomScan: started = control_.DoCustomScan(caller.sender, std::move(requester), std::move(chosen)); break;
    case kQuickScan: {
      // The asking user's own places, from its uid as the bus gives it, never the service's.
      const std::optional<std::string> home = svcframe::HomeOfUser(caller.credentials.uid);
      started = control_.DoQuickScan(caller.sender, std::move(requester), UserQuickFolders(home.value_or("")));
      break;
    }
    case kDeepScan: started = control_.DoDeepScan(caller.sender, std::move(requester)); break;
    default: started = control_.RunContextScanner(caller.sender, path, std::move(requester)); break;
  }
  if (!started) {
    {
      std::lock_guard lock(cleanerLock_);
      cleaner_ = std::move(before);
      runUser_ = userBefore;
    }
    throw sdbus::Error(kScanRunningError, std::string(method) + ": a scan is already running");
  }
}

void CHwScanControl::DoCustomScan(const int32_t& lngAreas, const std::vector<std::string>& bstrPaths) {
  constexpr int32_t kMemory = 1, kRegistry = 2, kCookies = 4, kBootSectors = 8, kRootkits = 16;
  constexpr int32_t kAllAreas = kMemory | kRegistry | kCookies | kBootSectors | kRootkits;
  std::optional<CustomScanChoice> chosen;
  if (lngAreas != 0 || !bstrPaths.empty()) {
    if ((lngAreas & ~kAllAreas) != 0) {
      throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                         "DoCustomScan: " + std::to_string(lngAreas) + " names an area that does not exist");
    }
    CustomScanChoice choice;
    choice.systemMemory = (lngAreas & kMemory) != 0;
    choice.registry = (lngAreas & kRegistry) != 0;
    choice.cookies = (lngAreas & kCookies) != 0;
    choice.rootkits = (lngAreas & kRootkits) != 0;
    choice.bootSectors = (lngAreas & kBootSectors) != 0;
    for (const std::string& given : bstrPaths)
      choice.paths.push_back(svcframe::MachinePathFromBus("DoCustomScan", given));
    chosen = std::move(choice);
  }
  Start("DoCustomScan", kCustomScan, {}, std::move(chosen));
}
void CHwScanControl::DoQuickScan() { Start("DoQuickScan", kQuickScan, {}); }
void CHwScanControl::DoDeepScan() { Start("DoDeepScan", kDeepScan, {}); }
void CHwScanControl::RunContextScanner(const std::string& bstrPath) {
  Start("RunContextScanner", kContextScan, bstrPath);
}

void CHwScanControl::WatchScans() {
  const svcframe::Caller caller = Caller();
  // A privileged caller hears every run already (Caller()).
  if (!caller.privileged) watchers_[caller.sender] = caller.credentials.uid;
}

void CHwScanControl::StopScan() {
  Steering("StopScan");
  control_.StopScan();
}

void CHwScanControl::PauseScan() {
  Steering("PauseScan");
  control_.PauseScan();
}

void CHwScanControl::ResumeScan() {
  Steering("ResumeScan");
  control_.ResumeScan();
}

void CHwScanControl::RunCleanner(const std::string& bstrCeanXml) {
  const svcframe::Caller caller = Steering("RunCleanner");
  {
    std::lock_guard lock(cleanerLock_);
    cleaner_ = svcframe::CallerText(caller);
  }
  control_.RunCleanner(bstrCeanXml);
}

void CHwScanControl::CancelClean() {
  Steering("CancelClean");
  control_.CancelClean();
}

void CHwScanControl::StopScannerWithoutClean() {
  Steering("StopScannerWithoutClean");
  control_.StopScannerWithoutClean();
}

void CHwScanControl::EnableScheduler() {
  Caller();
  control_.EnableScheduler();
}

void CHwScanControl::DisableScheduler() {
  // Scheduled scans off is machine-wide and weakens protection.
  const svcframe::Caller caller =
      svcframe::RequireAuthorised(getObject(), context_, svcframe::kActionChangeSettings, "DisableScheduler");
  if (caller.privileged) privilegedClients_.insert(caller.sender);
  context_.clients.Add(caller.sender);
  control_.DisableScheduler();
}

template <class... Args>
void CHwScanControl::Raise(const char* event, const Args&... args) {
  // The run's client as it is now: a later run's client never hears this one's events.
  std::string starter = control_.StartingClient();
  std::optional<uid_t> user;
  {
    std::lock_guard lock(cleanerLock_);
    user = runUser_;
  }
  context_.loop.Post([this, event, starter = std::move(starter), user, values = std::make_tuple(args...)] {
    std::set<std::string> audience = privilegedClients_;
    if (!starter.empty()) audience.insert(starter);
    // The starter's own user's watchers: a member sees its own runs from any of its clients.
    for (const auto& [watcher, uid] : watchers_) {
      if (uid == user) audience.insert(watcher);
    }
    try {
      std::apply(
          [&](const auto&... unpacked) { svcframe::EmitTo(getObject(), INTERFACE_NAME, event, audience, unpacked...); },
          values);
    } catch (const sdbus::Error& error) {
      platform::OutputDebugString(std::string(event) + ": " + error.getName() + ": " + error.getMessage());
    }
  });
}

void CHwScanControl::NotifyCurrentScanItem(int stage, const std::string& item) {
  Raise("CurrentScanItem", std::int32_t{stage}, RepairUtf8(item));
}

void CHwScanControl::NotifyThreatDetected(const ScanThreatNotice& threat) {
  // Kept in the journal too, where no console keeps the records.
  const std::string host = platform::HostPathText(threat.item);
  svcframe::LogEvent("HarrowindScanSvc", svcframe::EventLevel::kWarning,
                     "Detected " + host + ": " + threat.threatName + " (threat " + std::to_string(threat.threatId) +
                         ")",
                     false, {{svcframe::kFileField, host}, {svcframe::kThreatField, threat.threatName}});
  Raise("ThreatDetected", RepairUtf8(threat.threatName), RepairUtf8(threat.item), RepairUtf8(threat.category),
        std::int32_t{threat.threatId}, std::int32_t{threat.riskLevel}, std::int32_t{threat.adviseType});
}

void CHwScanControl::NotifyCleanerResultsReady(const std::string& document) {
  Raise("CleanerResultsReady", RepairUtf8(document));
}

void CHwScanControl::NotifyScannerResultsReady(const std::string& document) {
  Raise("ScannerResultsReady", RepairUtf8(document));
}

void CHwScanControl::NotifyStartScheduledScan() {
  context_.loop.Post([this] {
    try {
      emitStartScheduledScan();
    } catch (const sdbus::Error& error) {
      platform::OutputDebugString("StartScheduledScan: " + error.getName() + ": " + error.getMessage());
    }
  });
}

void CHwScanControl::NotifyCurrentClean(const std::string& item) { Raise("CurrentClean", RepairUtf8(item)); }

void CHwScanControl::NotifyQurantinedItem(const std::string& text) { Raise("QurantinedItem", RepairUtf8(text)); }

void CHwScanControl::NoteQuarantineAction(const std::string& quarantineId, int action, bool succeeded,
                                          const std::vector<std::string>& objects) {
  // A clean's quarantine, once, when it happened; the engine reports its other actions
  // (deletes, restores) through the same callback.
  if (action != kQuarantineActionQuarantine) return;
  std::string who;
  {
    std::lock_guard lock(cleanerLock_);
    who = cleaner_;
  }
  std::string object = objects.empty() ? std::string("an object not named") : platform::HostPathText(objects.front());
  const std::string file = object;
  if (objects.size() > 1) object += " (and " + std::to_string(objects.size() - 1) + " more)";
  const svcframe::EventLevel level = succeeded ? svcframe::EventLevel::kNotice : svcframe::EventLevel::kError;
  const std::string line = succeeded ? "Quarantined " + object + " as " + quarantineId + " for " + who
                                     : "A cleaned object could not be quarantined" +
                                           (quarantineId.empty() ? std::string() : " (" + quarantineId + ")") + ": " +
                                           object + " for " + who;
  if (objects.empty()) {
    svcframe::LogEvent("HarrowindScanSvc", level, line, false);
  } else {
    svcframe::LogEvent("HarrowindScanSvc", level, line, false, {{svcframe::kFileField, file}});
  }
}

}  // namespace scansvc
