// The protection service's objects for one run of the program, and its start and stop:
// at start the settings are read, the engine opened once, protection started when
// enabled and the security center told; at stop protection is stopped (when it was
// enabled at start), the security center told again and the engine closed.
#pragma once

#include <cstdint>
#include <string>

#include "services/ap/ApControl.h"
#include "services/ap/ApEngine.h"
#include "services/ap/ApSettings.h"
#include "services/ap/ApUpdateHost.h"
#include "services/ap/HwApControl.h"
#include "services/ap/HwSettings.h"
#include "services/ap/ProtectionController.h"
#include "services/ap/ProtectionLibrary.h"
#include "services/ap/QuarantineControl.h"
#include "services/ap/ScanServiceWatch.h"
#include "services/ap/SecurityCenter.h"
#include "services/ap/SettingsStore.h"
#include "services/frame/ServiceHost.h"
#include "services/update/HwUpdateControl.h"
#include "services/update/UpdateScheduler.h"

namespace apsvc {

// What the service's parts share: the outside libraries and ports it works through.
struct ApServiceDeps {
  IProtectionLibrary& library;
  IApEngine& engine;
  IApSettingsSource& settings;
  ISecurityCenterPort& securityCenter;
  std::string programFolder;  // Windows path of the folder that holds "Definitions" and "quarantine"
  std::uint32_t ownProcessId;
};

// The logic of the service's objects, without the bus (tests use it in process).
class ApServiceCore {
 public:
  explicit ApServiceCore(const ApServiceDeps& deps);
  // The start sequence (the engine opened once, protection started when enabled).
  void Start();
  void Stop();

  CHwProtectionController& Controller() { return controller_; }
  ApControl& Ap() { return apControl_; }
  QuarantineControl& Quarantine() { return quarantineControl_; }
  bool EnabledAtStart() const { return enabledAtStart_; }

 private:
  ApServiceDeps deps_;
  CHwProtectionController controller_;
  ApControl apControl_;
  QuarantineControl quarantineControl_;
  bool enabledAtStart_ = false;
};

class ApService final : public svcframe::ServiceObjects {
 public:
  // updates: the engine and the definitions download libraries of the update runs.
  ApService(svcframe::ServiceContext& context, const ApServiceDeps& deps, updsvc::IUpdateHost& updates);

  // An update run or a caller's quarantine job keeps a local server alive.
  bool Busy() const override { return updateScheduler_.Busy() || quarantineControl_.Busy(); }
  void Stop() override {
    updateScheduler_.Shutdown();
    // The jobs use the engine: they end before it closes.
    quarantineControl_.StopJobs();
    core_.Stop();
  }

 private:
  ApServiceCore core_;
  // The objects on the bus; a new one is added here (and made after core_).
  CHwApControl apControl_;
  CHwQuarantineControl quarantineControl_;
  SettingsStore settingsStore_;
  CHwSettings settings_;
  ApUpdateHost updateHost_;
  // The update control's binding raises the scheduler's events: made before it, gone after it.
  updsvc::CHwUpdateControl updateControl_;
  updsvc::CHwUpdateScheduler updateScheduler_;
  // The scan service's reads pass protection without a console telling its process.
  ScanServiceWatch scanServiceWatch_;
};

// The service's identity: AppID, classes, type library, and its names.
svcframe::ServiceProgram ApServiceProgram();

}  // namespace apsvc
