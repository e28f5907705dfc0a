// The bus binding of the update control: methods check the caller and hand over to the
// scheduler; events are posted to the loop thread and emitted there as signals.
#pragma once

#include "HwUpdateControlAdaptor.h"
#include "services/frame/BusAccess.h"
#include "services/frame/ServiceHost.h"
#include "services/update/UpdateEvents.h"
#include "services/update/UpdateScheduler.h"

namespace updsvc {

inline constexpr const char* kUpdateControlPath = "/org/harrowind/HwUpdateControl";
// ApplyUpdate while the caller's previous apply has not ended.
inline constexpr const char* kUpdateWaitingError = "org.harrowind.Error.UpdateWaiting";

class CHwUpdateControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwUpdateControl_adaptor>,
                               public IUpdateEvents {
 public:
  // scheduler may be made after the binding: it is used only once calls arrive.
  CHwUpdateControl(svcframe::ServiceContext& context, CHwUpdateScheduler& scheduler);
  ~CHwUpdateControl();

  void NotifyThreatDefDownload(const std::string& version, int status, long total, long soFar) override;
  void NotifyUpdateLogGenerated(const std::string& fileName) override;
  void NotifyAutomaticUpdateStarted() override;
  void NotifyAutomaticUpdateCompleted() override;
  void NotifyManualUpdateCompleted() override;
  void NotifyUpdateFailed(const std::string& reason) override;

 private:
  void Caller();
  svcframe::Caller Authorised(const char* method);
  template <class Emit>
  void Raise(const char* event, Emit emit);

  std::tuple<std::string, std::string> GetUpdateVersion() override;
  void Start() override;
  void Stop() override;
  void SetScanRunning(const int32_t& lngRunning) override;
  int32_t IsAutomaticUpdateRunning() override;
  void ApplySettings() override;
  int32_t ApplyUpdate(const std::string& bstrFilePath) override;

  svcframe::ServiceContext& context_;
  CHwUpdateScheduler& scheduler_;
};

}  // namespace updsvc
