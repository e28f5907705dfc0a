/*
 * Carries bus calls to ApControl and QuarantineControl and brings their results back. A method
 * first identifies its caller, or demands authorisation, and enters the bus name in the shared
 * client list, from which ThreatDetected later picks its receivers. Longer quarantine work passes
 * through RunJob in two stages: the job does the work and returns a function, and the loop runs
 * that function to send the reply. Texts taken from the engine pass through RepairUtf8 before they
 * go out in a reply or signal.
 */
#include "services/ap/HwApControl.h"

#include <memory>
#include <optional>

#include "platform/debug_output.h"
#include "platform/caller_access.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "services/ap/ApCallbacks.h"
#include "services/ap/ApServiceName.h"
#include "services/ap/QuarantineFailure.h"
#include "services/ap/RecordObject.h"
#include "services/ap/RecordOwner.h"
#include "services/frame/Authority.h"
#include "services/frame/BusAccess.h"
#include "services/frame/BusPath.h"
#include "services/frame/BusSignals.h"
#include "services/frame/CallerAccess.h"
#include "services/frame/BusText.h"
#include "services/frame/EventLog.h"

namespace apsvc {

using svcframe::RepairUtf8;

CHwApControl::CHwApControl(svcframe::ServiceContext& context, ApControl& control, IApEngine& engine)
    : AdaptorInterfaces(context.connection, kApControlPath), context_(context), control_(control) {
  registerAdaptor();
  // Comes after registerAdaptor, so a threat report reaches this object only once it is on the
  // bus. The destructor undoes the two steps in reverse order.
  SetReportTarget(&engine, this);
}

CHwApControl::~CHwApControl() {
  SetReportTarget(nullptr, nullptr);
  unregisterAdaptor();
}

// Methods that need no grant call this first, even those that drop the result, because it also
// enters the client in the list. The uid stored with the name is what NotifyThreatDetected
// compares with the examined process's user.
svcframe::Caller CHwApControl::Caller() {
  svcframe::Caller caller = svcframe::IdentifyCaller(getObject(), context_.policy);
  context_.clients.Add(caller.sender, caller.credentials.uid);
  return caller;
}

int32_t CHwApControl::GetApStatus() {
  Caller();
  return static_cast<int32_t>(control_.GetApStatus());
}

void CHwApControl::LogSwitch(ProtectionSwitch switched, const svcframe::Caller& caller) {
  const char* text = switched == ProtectionSwitch::kOn         ? "Protection on"
                     : switched == ProtectionSwitch::kOff      ? "Protection off"
                     : switched == ProtectionSwitch::kOnFailed ? "Protection could not be switched on"
                                                               : nullptr;
  // Any other outcome, such as settings applied without a switch, has no text and leaves no line.
  if (text == nullptr) return;
  svcframe::LogEvent(kApServiceName,
                     switched == ProtectionSwitch::kOnFailed ? svcframe::EventLevel::kError
                                                             : svcframe::EventLevel::kNotice,
                     std::string(text) + " for " + svcframe::CallerText(caller), false);
}

void CHwApControl::LogUnchanged(const char* text, const svcframe::Caller& caller) {
  svcframe::LogEvent(kApServiceName, svcframe::EventLevel::kNotice,
                     std::string(text) + " for " + svcframe::CallerText(caller), false);
}

int32_t CHwApControl::SartAp() {
  const svcframe::Caller caller = Caller();
  // Read before the switch, because the status afterwards cannot tell a change from a repeat.
  // Partial protection (2) counts as on here, since only kApStatusOff is compared.
  const bool wasOn = control_.GetApStatus() != kApStatusOff;
  const long status = control_.SartAp();
  // A switch that changes nothing says so, rather than claiming one.
  if (wasOn && status == 1) {
    LogUnchanged("Protection already on", caller);
  } else {
    LogSwitch(status == 1 ? ProtectionSwitch::kOn : ProtectionSwitch::kOnFailed, caller);
  }
  return static_cast<int32_t>(status);
}

svcframe::Caller CHwApControl::Authorised(const char* action, const char* method) {
  // Nothing here tests for a refusal, so RequireAuthorised has to leave by exception; a refused
  // caller is then not added to the clients by this method.
  svcframe::Caller caller = svcframe::RequireAuthorised(getObject(), context_, action, method);
  context_.clients.Add(caller.sender, caller.credentials.uid);
  return caller;
}

void CHwApControl::StopAp() {
  const svcframe::Caller caller = Authorised(svcframe::kActionStopProtection, "StopAp");
  // Asked after the authorisation and before the stop: the stop itself returns nothing that would
  // show whether protection had been on.
  const bool wasOn = control_.GetApStatus() != kApStatusOff;
  control_.StopAp();
  if (wasOn) {
    LogSwitch(ProtectionSwitch::kOff, caller);
  } else {
    LogUnchanged("Protection already off", caller);
  }
}

void CHwApControl::AllowPids(const std::vector<int32_t>& pPids) {
  Authorised(svcframe::kActionExemptProcesses, "AllowPids");
  control_.AllowPids(pPids);
}

// Only re-reads root's file: what weakens protection was judged when it was saved.
void CHwApControl::ApplySettings() {
  const svcframe::Caller caller = Caller();
  // The control reports what switched, so no earlier status is needed here as it is in SartAp and
  // StopAp.
  LogSwitch(control_.ApplySettings(), caller);
}

std::tuple<std::string, std::string, std::string> CHwApControl::QueryThreatDetails(const int32_t& lngThreatId) {
  Caller();
  const ThreatDetailTexts texts = control_.QueryThreatDetails(lngThreatId);
  return {RepairUtf8(texts.description), RepairUtf8(texts.advice), RepairUtf8(texts.definitionsVersion)};
}

void CHwApControl::NotifyThreatDetected(const ApThreatNotice& threat) {
  const std::optional<uid_t> owner = threat.processUser;
  // The notice is only borrowed for this call, so everything the signal needs is copied into the
  // posted function. The captured this is a plain pointer: the binding must still exist when the
  // loop runs the function.
  context_.loop.Post([this, threatId = threat.threatId, quarantineId = RepairUtf8(threat.quarantineId),
                      name = RepairUtf8(threat.name), category = RepairUtf8(threat.category),
                      object = RepairUtf8(threat.object), level = threat.level, owner] {
    // The signal names a file: only privileged clients and the examined process's user hear it.
    const std::set<std::string> destinations = context_.clients.NamesOf([&](std::optional<uid_t> uid) {
      // Two empty optionals compare equal, so without this line a client of unknown uid would
      // match a threat whose process user is unknown.
      if (!uid) return false;
      svcframe::CallerCredentials credentials;
      credentials.uid = *uid;
      // With owner 1000, a client of uid 1000 passes by equality and one of uid 1001 only if the
      // policy calls it privileged. With no owner, only privileged clients remain.
      return context_.policy.Privileged(credentials) || uid == owner;
    });
    // No bus call is waiting for an answer here, so a failed emit is written to the debugger
    // output and goes no further.
    try {
      svcframe::EmitTo(getObject(), org::harrowind::IHwApControl_adaptor::INTERFACE_NAME, "ThreatDetected",
                       destinations, threatId, quarantineId, name, category, object, level);
    } catch (const sdbus::Error& error) {
      platform::OutputDebugString("ThreatDetected: " + error.getName() + ": " + error.getMessage());
    }
  });
}

CHwQuarantineControl::CHwQuarantineControl(svcframe::ServiceContext& context, QuarantineControl& control)
    : AdaptorInterfaces(context.connection, kQuarantineControlPath),
      context_(context),
      control_(control),
      jobs_(context.loop) {
  registerAdaptor();
}

CHwQuarantineControl::~CHwQuarantineControl() {
  // Leaving the bus first means no new call can start a job while Stop waits. The running jobs use
  // this object and control_, so they must end before the members go.
  unregisterAdaptor();
  jobs_.Stop();
}

svcframe::Caller CHwQuarantineControl::Caller() {
  svcframe::Caller caller = svcframe::IdentifyCaller(getObject(), context_.policy);
  // No uid is given here, unlike in CHwApControl; the ThreatDetected filter rejects an entry whose
  // uid is none.
  context_.clients.Add(caller.sender);
  return caller;
}

svcframe::Caller CHwQuarantineControl::Authorised(const char* action, const char* method) {
  svcframe::Caller caller = svcframe::RequireAuthorised(getObject(), context_, action, method);
  context_.clients.Add(caller.sender);
  return caller;
}

void CHwQuarantineControl::RunJob(const svcframe::Caller& caller, const char* method,
                                  std::function<std::function<void()>()> act, bool actAsCaller) {
  std::optional<platform::CallerIdentity> identity;
  // The engine's changes to files are checked against what the caller could change.
  if (actAsCaller && !caller.privileged) identity = caller.identity;
  const svcframe::CallerJobs::Start started = jobs_.Run(caller.credentials.uid, [identity, act = std::move(act)] {
    // Lives until act has returned, so the work is done for the caller, while the answer function
    // it returns runs later on the loop, outside this scope.
    std::optional<platform::ActingForCaller> acting;
    if (identity) acting.emplace(*identity);
    return act();
  });
  if (started != svcframe::CallerJobs::Start::kStarted) {
    svcframe::Refuse(method, caller, svcframe::kCallerBusyError,
                     std::string("refused: ") + svcframe::CallerJobs::Refusal(started));
  }
}

bool CHwQuarantineControl::Concerns(const svcframe::Caller& caller, const std::string& record) {
  // Ownership is read out of the record's text, so callers of this method must fetch the record
  // first; an id alone is not enough.
  return caller.privileged || RecordOwner(record) == caller.credentials.uid;
}

// Returns the given entry at once when the caller may see it, otherwise steps on by id. If the
// first two records belong to uid 1000 and the third to 1001, a caller of uid 1001 given the first
// gets the third. An empty id means the end and is returned as it is.
QuarantineEntry CHwQuarantineControl::FirstConcerning(const svcframe::Caller& caller, QuarantineEntry entry) {
  while (!entry.id.empty() && !Concerns(caller, entry.record)) {
    QuarantineEntry next = control_.GetNextQurantineRecord(entry.id);
    // An id equal to the one before would walk on the spot: the walk ends there.
    if (next.id == entry.id) return {};
    entry = std::move(next);
  }
  return entry;
}

void CHwQuarantineControl::GetQurantinedRecords(sdbus::Result<std::vector<std::string>>&& result) {
  const svcframe::Caller caller = Caller();
  // sdbus::Result can be moved but not copied, while std::function needs a copyable callable; the
  // shared pointer lets the job and its answer function hold the same reply.
  auto reply = std::make_shared<sdbus::Result<std::vector<std::string>>>(std::move(result));
  // The quarantine is root's: the service reads it, and the caller sees only what concerns it.
  RunJob(
      caller, "GetQurantinedRecords",
      [this, reply, caller]() -> std::function<void()> {
        std::vector<std::string> records;
        for (std::string& record : control_.GetQurantinedRecords()) {
          // Filtering happens inside the job, so the records of others never enter the list handed
          // to the reply.
          if (Concerns(caller, record)) records.push_back(RepairUtf8(record));
        }
        return [reply, records = std::move(records)] { reply->returnResults(records); };
      },
      false);
}

void CHwQuarantineControl::UnQuarantine(sdbus::Result<>&& result, std::string bstrQurantineId) {
  const svcframe::Caller caller = Caller();
  // Another user's record is not there for this caller.
  const std::string record = control_.GetQurantineRecord(bstrQurantineId);
  // The empty test matters for a privileged caller, for whom Concerns is true whatever the record
  // holds.
  if (record.empty() || !Concerns(caller, record)) {
    svcframe::Refuse("UnQuarantine", caller, kNoQuarantineRecordError,
                     "no quarantined item of the caller's has the id " + RepairUtf8(bstrQurantineId));
  }
  auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
  RunJob(caller, "UnQuarantine",
         [this, reply, id = std::move(bstrQurantineId), object = RecordObjectText(record),
          who = svcframe::CallerText(caller)]() -> std::function<void()> {
           if (control_.UnQuarantine(id)) {
             svcframe::LogEvent(kApServiceName, svcframe::EventLevel::kNotice,
                                "Restored the quarantined object " + id + " to " + object + " for " + who, false,
                                {{svcframe::kFileField, object}});
             return [reply] { reply->returnResults(); };
           }
           // Read before LogEvent is called, because later calls may replace the last error.
           const std::string reason = QuarantineFailureReason(platform::GetLastError());
           svcframe::LogEvent(kApServiceName, svcframe::EventLevel::kError,
                              "Could not restore the quarantined object " + id + " to " + object + " for " + who +
                                  ": " + reason,
                              false, {{svcframe::kFileField, object}});
           return [reply, id, reason] {
             reply->returnError(sdbus::Error(kRestoreFailedError, "UnQuarantine: the item " + RepairUtf8(id) +
                                                                      " could not be put back: " + RepairUtf8(reason)));
           };
         });
}

void CHwQuarantineControl::DeleteQurantineThreat(sdbus::Result<>&& result, std::string bstrQurantineId) {
  const svcframe::Caller caller = Authorised(svcframe::kActionDeleteQuarantine, "DeleteQurantineThreat");
  auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
  // The final false keeps a granted but unprivileged caller from being checked against its own
  // file rights, which the default would do.
  RunJob(
      caller, "DeleteQurantineThreat",
      [this, reply, id = std::move(bstrQurantineId)]() -> std::function<void()> {
        control_.DeleteQurantineThreat(id);
        return [reply] { reply->returnResults(); };
      },
      false);
}

std::tuple<std::string, std::string> CHwQuarantineControl::GetFirstQurantineRecord() {
  const svcframe::Caller caller = Caller();
  // Two empty strings tell the caller that no record it may see is left. This walk runs within the
  // bus call, not as a job.
  const QuarantineEntry entry = FirstConcerning(caller, control_.GetFirstQurantineRecord());
  return {RepairUtf8(entry.id), RepairUtf8(entry.record)};
}

std::tuple<std::string, std::string> CHwQuarantineControl::GetNextQurantineRecord(const std::string& bstrPrevId) {
  const svcframe::Caller caller = Caller();
  const QuarantineEntry entry = FirstConcerning(caller, control_.GetNextQurantineRecord(bstrPrevId));
  return {RepairUtf8(entry.id), RepairUtf8(entry.record)};
}

std::string CHwQuarantineControl::GetQurantineRecord(const std::string& bstrQurantinrId) {
  const svcframe::Caller caller = Caller();
  const std::string record = control_.GetQurantineRecord(bstrQurantinrId);
  // A missing record and one of another user both give an unprivileged caller an empty string, so
  // the answer does not tell them apart.
  return Concerns(caller, record) ? RepairUtf8(record) : std::string();
}

void CHwQuarantineControl::QurantineFile(sdbus::Result<std::string>&& result, std::string bstrFilePath) {
  const svcframe::Caller caller = Caller();  // a caller the policy refuses learns nothing of its path
  std::string path;
  try {
    path = svcframe::MachinePathFromBus("QurantineFile", bstrFilePath);
  } catch (const sdbus::Error& error) {
    const std::string why = error.getMessage();
    const std::string_view lead = "QurantineFile: ";
    // LogRefusal is given the method's name separately, so a leading "QurantineFile: " (15
    // characters) is cut from the message; a message without it is logged whole. The rethrow then
    // lets the bus answer with the original error.
    svcframe::LogRefusal("QurantineFile", caller, why.rfind(lead, 0) == 0 ? why.substr(lead.size()) : why);
    throw;
  }
  auto reply = std::make_shared<sdbus::Result<std::string>>(std::move(result));
  RunJob(caller, "QurantineFile", [this, reply, path, who = svcframe::CallerText(caller)]() -> std::function<void()> {
    const std::string id = control_.QurantineFile(path);
    const std::string host = platform::HostPathText(path);
    // A non-empty id is the only sign of success; the last error is consulted only when it is
    // empty.
    if (!id.empty()) {
      svcframe::LogEvent(kApServiceName, svcframe::EventLevel::kNotice,
                         "Quarantined " + host + " as " + id + " for " + who, false, {{svcframe::kFileField, host}});
      return [reply, id = RepairUtf8(id)] { reply->returnResults(id); };
    }
    const DWORD error = platform::GetLastError();
    // Every byte of the file counts, holes too: the engine did not begin the copy.
    const bool tooLarge = error == ERROR_DISK_FULL;
    // The one flag picks both the wording and the error name, so they agree: ERROR_DISK_FULL gives
    // the size text with kQuarantineTooLargeError, and any other code gives its own reason with
    // kQuarantineFailedError.
    const std::string reason =
        tooLarge ? "it is larger than the quarantine may take for this caller" : QuarantineFailureReason(error);
    svcframe::LogEvent(kApServiceName, svcframe::EventLevel::kError,
                       "Could not quarantine " + host + " for " + who + ": " + reason, false,
                       {{svcframe::kFileField, host}});
    // A failure is answered as one, with its reason, never as an empty id.
    return [reply, tooLarge, reason] {
      reply->returnError(sdbus::Error(tooLarge ? kQuarantineTooLargeError : kQuarantineFailedError,
                                      "QurantineFile: " + RepairUtf8(reason) + "; left alone"));
    };
  });
}

void CHwQuarantineControl::DeleteQuarantine(sdbus::Result<>&& result, int32_t lngAge) {
  const svcframe::Caller caller = Authorised(svcframe::kActionDeleteQuarantine, "DeleteQuarantine");
  auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
  // Deletion goes by age and no record is tested with Concerns, so it can reach other users'
  // items; that is why the method begins with Authorised rather than Caller.
  RunJob(
      caller, "DeleteQuarantine",
      [this, reply, lngAge]() -> std::function<void()> {
        control_.DeleteQuarantine(lngAge);
        return [reply] { reply->returnResults(); };
      },
      false);
}

}  // namespace apsvc
