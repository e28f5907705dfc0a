// The bus bindings of the protection service: each method checks the caller and hands over
// to ApControl or QuarantineControl. CHwApControl is the current target of the protection
// library's reports while it exists; its ThreatDetected signal is emitted on the loop, to
// the privileged clients and to those of the user whose process was examined only.
// Stopping protection, exempting processes and deleting quarantined objects need a
// privileged caller or the authority's grant (applying settings re-reads root's file);
// quarantine and restore for any other caller change only what that caller could change
// itself, and the quarantine's listings show it only the records of its own files.
// Quarantine, restore, deletion and the whole listing run as the caller's jobs
// (svcframe::CallerJobs), off the bus thread, and answer when they end.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "HwApSvcAdaptor.h"
#include "services/ap/ApControl.h"
#include "services/ap/ApEvents.h"
#include "services/ap/QuarantineControl.h"
#include "services/frame/BusAccess.h"
#include "services/frame/CallerJobs.h"
#include "services/frame/ServiceHost.h"

namespace apsvc {

inline constexpr const char* kApServiceBusName = "org.harrowind.HarrowindAPSvc";
inline constexpr const char* kApControlPath = "/org/harrowind/HwApControl";
inline constexpr const char* kQuarantineControlPath = "/org/harrowind/HwQuarantineControl";
// The errors of a restore that did not happen (a path's errors: services/frame/BusPath.h).
inline constexpr const char* kNoQuarantineRecordError = "org.harrowind.Error.NoQuarantineRecord";
inline constexpr const char* kRestoreFailedError = "org.harrowind.Error.RestoreFailed";
// A file larger than the quarantine may take for the caller: left where it is.
inline constexpr const char* kQuarantineTooLargeError = "org.harrowind.Error.QuarantineTooLarge";
// A quarantine the engine did not carry out, with the reason in words.
inline constexpr const char* kQuarantineFailedError = "org.harrowind.Error.QuarantineFailed";

class CHwApControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwApControl_adaptor>, public IApEvents {
 public:
  CHwApControl(svcframe::ServiceContext& context, ApControl& control, IApEngine& engine);
  ~CHwApControl();

  void NotifyThreatDetected(const ApThreatNotice& threat) override;

 private:
  svcframe::Caller Caller();
  svcframe::Caller Authorised(const char* action, const char* method);
  // One journal line for a switch of protection, naming who asked; none when nothing switched.
  static void LogSwitch(ProtectionSwitch switched, const svcframe::Caller& caller);
  // A switch asked for that was already so: one line that says it changed nothing.
  static void LogUnchanged(const char* text, const svcframe::Caller& caller);
  int32_t GetApStatus() override;
  int32_t SartAp() override;
  void StopAp() override;
  void AllowPids(const std::vector<int32_t>& pPids) override;
  void ApplySettings() override;
  std::tuple<std::string, std::string, std::string> QueryThreatDetails(const int32_t& lngThreatId) override;

  svcframe::ServiceContext& context_;
  ApControl& control_;
};

class CHwQuarantineControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwQuarantineControl_adaptor> {
 public:
  CHwQuarantineControl(svcframe::ServiceContext& context, QuarantineControl& control);
  ~CHwQuarantineControl();

  // True while a caller's job runs; StopJobs refuses new ones and waits for those running
  // (before the engine closes).
  bool Busy() const { return jobs_.Busy(); }
  void StopJobs() { jobs_.Stop(); }

 private:
  svcframe::Caller Caller();
  svcframe::Caller Authorised(const char* action, const char* method);
  // Runs act as the caller's job; its answer (a function the loop runs) is posted when it
  // ends. A refused start throws the bus error at once. With actAsCaller the engine acts
  // for a caller that is not privileged; without, with the service's rights (what the
  // authority granted).
  void RunJob(const svcframe::Caller& caller, const char* method, std::function<std::function<void()>()> act,
              bool actAsCaller = true);
  // Whether a record may be shown to the caller: root's and its own user's only.
  static bool Concerns(const svcframe::Caller& caller, const std::string& record);
  // The entry, or the first after it the caller may see; empty at the end.
  QuarantineEntry FirstConcerning(const svcframe::Caller& caller, QuarantineEntry entry);
  // The whole listing is a job of the caller's: the bus answers others meanwhile, however
  // many records there are.
  void GetQurantinedRecords(sdbus::Result<std::vector<std::string>>&& result) override;
  void UnQuarantine(sdbus::Result<>&& result, std::string bstrQurantineId) override;
  void DeleteQurantineThreat(sdbus::Result<>&& result, std::string bstrQurantineId) override;
  std::tuple<std::string, std::string> GetFirstQurantineRecord() override;
  std::tuple<std::string, std::string> GetNextQurantineRecord(const std::string& bstrPrevId) override;
  std::string GetQurantineRecord(const std::string& bstrQurantinrId) override;
  void QurantineFile(sdbus::Result<std::string>&& result, std::string bstrFilePath) override;
  void DeleteQuarantine(sdbus::Result<>&& result, int32_t lngAge) override;

  svcframe::ServiceContext& context_;
  QuarantineControl& control_;
  svcframe::CallerJobs jobs_;
};

}  // namespace apsvc
