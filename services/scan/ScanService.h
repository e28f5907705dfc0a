// The scan service's objects for one run of the program: the engine and settings it
// uses, the worker, the scan control and its bus binding.
#pragma once

#include <string>

#include "services/frame/ServiceHost.h"
#include "services/scan/HwScanControl.h"
#include "services/scan/HwSecurityOption.h"
#include "services/scan/ScanScheduler.h"
#include "services/scan/ScanControl.h"
#include "services/scan/ScanWorker.h"

namespace scansvc {

class ScanService final : public svcframe::ServiceObjects {
 public:
  // programFolder: Windows path of the folder that holds "Definitions" and "quarantine".
  ScanService(svcframe::ServiceContext& context, IScanEngine& engine, IScanProfiles& profiles,
              std::string programFolder);
  // The clients outlive the service: their leaving must no longer reach it.
  ~ScanService() override { clients_.OnGone(nullptr); }

  bool Busy() const override { return control_.Busy(); }
  void Stop() override {
    scheduler_.Stop();
    worker_.Shutdown();
  }

 private:
  // The binding raises the worker's events, so it is made first and goes last; it serves
  // calls only once the loop runs, when control_ exists.
  CHwScanControl binding_;
  CHwSecurityOptionControl securityOption_;
  // Announces through the binding; armed from the schedule when the service starts.
  CHwScanScheduler scheduler_;
  ScanWorker worker_;
  ScanControl control_;
  svcframe::BusClients& clients_;
};

// The service's identity: AppID, class, type library, and its names.
svcframe::ServiceProgram ScanServiceProgram();

}  // namespace scansvc
