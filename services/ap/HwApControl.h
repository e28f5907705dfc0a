// The bus bindings of the protection service: each method checks the caller and hands over
// to ApControl or QuarantineControl. CHwApControl is the current target of the protection
// library's reports while it exists; its ThreatDetected signal is emitted on the loop, to
// the privileged clients and to those of the user whose process was examined only.
// Stopping protection, exempting processes, applying settings and deleting quarantined
// objects need a privileged caller or the authority's grant; quarantine and restore for
// any other caller change only what that caller could change itself, and the quarantine's
// listings show it only the records of its own files.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "HwApSvcAdaptor.h"
#include "services/ap/ApControl.h"
#include "services/ap/ApEvents.h"
#include "services/ap/QuarantineControl.h"
#include "services/frame/BusAccess.h"
#include "services/frame/ServiceHost.h"

namespace apsvc {

inline constexpr const char* kApServiceBusName = "org.harrowind.HarrowindAPSvc";
inline constexpr const char* kApControlPath = "/org/harrowind/HwApControl";
inline constexpr const char* kQuarantineControlPath = "/org/harrowind/HwQuarantineControl";
// The errors of a restore that did not happen (a path's errors: services/frame/BusPath.h).
inline constexpr const char* kNoQuarantineRecordError = "org.harrowind.Error.NoQuarantineRecord";
inline constexpr const char* kRestoreFailedError = "org.harrowind.Error.RestoreFailed";

class CHwApControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwApControl_adaptor>, public IApEvents {
 public:
  CHwApControl(svcframe::ServiceContext& context, ApControl& control, IApEngine& engine);
  ~CHwApControl();

  void NotifyThreatDetected(const ApThreatNotice& threat) override;

 private:
  void Caller();
  void Authorised(const char* action, const char* method);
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

 private:
  svcframe::Caller Caller();
  void Authorised(const char* action, const char* method);
  template <class Act>
  auto AsCaller(Act act);
  // Whether a record may be shown to the caller: root's and its own user's only.
  static bool Concerns(const svcframe::Caller& caller, const std::string& record);
  // The entry, or the first after it the caller may see; empty at the end.
  QuarantineEntry FirstConcerning(const svcframe::Caller& caller, QuarantineEntry entry);
  std::vector<std::string> GetQurantinedRecords() override;
  void UnQuarantine(const std::string& bstrQurantineId) override;
  void DeleteQurantineThreat(const std::string& bstrQurantineId) override;
  std::tuple<std::string, std::string> GetFirstQurantineRecord() override;
  std::tuple<std::string, std::string> GetNextQurantineRecord(const std::string& bstrPrevId) override;
  std::string GetQurantineRecord(const std::string& bstrQurantinrId) override;
  std::string QurantineFile(const std::string& bstrFilePath) override;
  void DeleteQuarantine(const int32_t& lngAge) override;

  svcframe::ServiceContext& context_;
  QuarantineControl& control_;
};

}  // namespace apsvc
