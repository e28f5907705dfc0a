/*
 * Every incoming call is checked before the scheduler sees it: ApplyUpdate and SetScanRunning need
 * the apply-update right, the rest pass through Caller, and both ways enter the sender among the
 * context's clients. Going out, the scheduler's Notify calls capture their arguments by value,
 * text repaired and sizes clamped, and Raise queues them. A started update therefore reports its
 * result through signals, not through the return value of the call.
 */
#include "services/update/HwUpdateControl.h"

#include <limits>

#include "platform/debug_output.h"
#include "services/frame/Authority.h"
#include "services/frame/BusPath.h"
#include "services/frame/BusText.h"

namespace updsvc {
namespace {

// The progress sizes are long, 64 bits wide on 64-bit Linux, but the signal carries 32: 3000000000
// goes out as 2147483647, where a plain cast would turn it negative.
int32_t Clamp32(long value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

using svcframe::RepairUtf8;

CHwUpdateControl::CHwUpdateControl(svcframe::ServiceContext& context, CHwUpdateScheduler& scheduler)
    : AdaptorInterfaces(context.connection, kUpdateControlPath), context_(context), scheduler_(scheduler) {
  // Comes last, once both references are set, because calls may arrive from here on.
  registerAdaptor();
}

CHwUpdateControl::~CHwUpdateControl() { unregisterAdaptor(); }

void CHwUpdateControl::Caller() { context_.clients.Add(svcframe::RequireAllowedCaller(getObject(), context_.policy)); }

// Applying a file by hand and holding back the updates change what protects everyone.
svcframe::Caller CHwUpdateControl::Authorised(const char* method) {
  svcframe::Caller caller = svcframe::RequireAuthorised(getObject(), context_, svcframe::kActionApplyUpdate, method);
  context_.clients.Add(caller.sender, caller.credentials.uid);
  return caller;
}

std::tuple<std::string, std::string> CHwUpdateControl::GetUpdateVersion() {
  Caller();
  std::string version;
  std::string date;
  scheduler_.GetUpdateVersion(version, date);
  return {RepairUtf8(version), RepairUtf8(date)};
}

void CHwUpdateControl::Start() {
  Caller();
  scheduler_.Start();
}

void CHwUpdateControl::Stop() {
  Caller();
  scheduler_.Stop();
}

void CHwUpdateControl::SetScanRunning(const int32_t& lngRunning) {
  // Asked without the user: the console calls it at every scan, where a prompt would be
  // a nuisance; a member's console then simply does not hold back the updates.
  const svcframe::Caller caller = svcframe::IdentifyCaller(getObject(), context_.policy);
  // The false keeps this check from prompting. No return follows Deny, so the refusal relies on it
  // throwing.
  if (!svcframe::Authorised(context_, caller, svcframe::kActionApplyUpdate, false))
    svcframe::Deny("SetScanRunning", caller, std::string("needs root or ") + svcframe::kActionApplyUpdate);
  context_.clients.Add(caller.sender, caller.credentials.uid);
  scheduler_.SetScanRunning(lngRunning != 0);
}

int32_t CHwUpdateControl::IsAutomaticUpdateRunning() {
  Caller();
  return scheduler_.IsAutomaticUpdateRunning() ? 1 : 0;
}

void CHwUpdateControl::ApplySettings() {
  Caller();
  // Arm rereads the settings and joins the old timer thread, so this call can wait for an
  // automatic run to wind down after its cancel flag is set.
  scheduler_.Arm();
}

int32_t CHwUpdateControl::ApplyUpdate(const std::string& bstrFilePath) {
  const svcframe::Caller caller = Authorised("ApplyUpdate");
  const std::string path = svcframe::MachinePathFromBus("ApplyUpdate", bstrFilePath);
  // The limit is per uid, not per connection: a second client of the same user is refused too,
  // until the first file was tried or its wait for the run slot ended. True means accepted, not
  // applied.
  if (!scheduler_.ApplyUpdate(path, caller.credentials.uid)) {
    platform::ReportSystemEvent(platform::SystemEventLevel::kWarning,
                                "Refused ApplyUpdate to " + caller.sender + " (uid " +
                                    std::to_string(caller.credentials.uid) + "): its previous update has not ended");
    throw sdbus::Error(kUpdateWaitingError, "ApplyUpdate: the caller's previous update has not ended");
  }
  return 0;  // the outcome arrives as the update record and ManualUpdateCompleted
}

template <class Emit>
void CHwUpdateControl::Raise(const char* event, Emit emit) {
  // The closure runs after Raise has returned, so event must be a string literal and this object
  // must outlive what is queued. A failed emit is logged and goes no further than its own event.
  context_.loop.Post([event, emit = std::move(emit)] {
    try {
      emit();
    } catch (const sdbus::Error& error) {
      platform::OutputDebugString(std::string(event) + ": " + error.getName() + ": " + error.getMessage());
    }
  });
}

void CHwUpdateControl::NotifyThreatDefDownload(const std::string& version, int status, long total, long soFar) {
  Raise("ThreatDefDownload", [this, version = RepairUtf8(version), status, total = Clamp32(total),
                              soFar = Clamp32(soFar)] { emitThreatDefDownload(version, status, total, soFar); });
}

void CHwUpdateControl::NotifyUpdateLogGenerated(const std::string& fileName) {
  Raise("UpdateLogGenerated", [this, name = RepairUtf8(fileName)] { emitUpdateLogGenerated(name); });
}

void CHwUpdateControl::NotifyAutomaticUpdateStarted() {
  Raise("AutomaticUpdateStarted", [this] { emitAutomaticUpdateStarted(); });
}

void CHwUpdateControl::NotifyAutomaticUpdateCompleted() {
  Raise("AutomaticUpdateCompleted", [this] { emitAutomaticUpdateCompleted(); });
}

void CHwUpdateControl::NotifyUpdateFailed(const std::string& reason) {
  Raise("UpdateFailed", [this, reason = RepairUtf8(reason)] { emitUpdateFailed(reason); });
}

void CHwUpdateControl::NotifyManualUpdateCompleted() {
  // Raised for ApplyUpdate, not for runs begun by Start. The update record is written first, so
  // UpdateLogGenerated is posted before it unless saving failed.
  Raise("ManualUpdateCompleted", [this] { emitManualUpdateCompleted(); });
}

}  // namespace updsvc
