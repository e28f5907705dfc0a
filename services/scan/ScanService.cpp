#include "services/scan/ScanService.h"

#include "services/scan/SysRecovery.h"

namespace scansvc {

ScanService::ScanService(svcframe::ServiceContext& context, IScanEngine& engine, IScanProfiles& profiles,
                         std::string programFolder)
    : binding_(context, control_),
      securityOption_(context),
      scheduler_(binding_),
      worker_(engine, profiles, binding_, std::move(programFolder)),
      control_(worker_, &scheduler_),
      clients_(context.clients) {
  clients_.OnGone([this](const std::string& client) {
    binding_.ClientLeft(client);
    control_.ClientLeft(client);
  });
  worker_.SetPostScan(&CHwSysRecovery::DoRecovery);
  scheduler_.Start();
}

svcframe::ServiceProgram ScanServiceProgram() {
  svcframe::ServiceProgram program;
  program.identity.name = "HarrowindScanSvc";
  program.identity.appId = "{28F30903-A985-4428-8928-972AC31E78F9}";
  program.identity.libId = "{AE3C793A-69C4-4E57-A96B-37B4B043A215}";
  program.identity.libName = "HarrowindScanSvcLib";
  program.identity.classes = {
      {"HwScanControl", "{74EBD5D2-BCC2-4D17-A15B-6BEF2C327B36}", "HarrowindScanSvc.HwScanControl.1"},
      {"HwSecurityOption", "{C0FEA204-4B76-46A6-8C2F-D7D40CC79149}", "HarrowindScanSvc.HwSecurityOption.1"},
  };
  program.busName = kScanServiceBusName;
  return program;
}

}  // namespace scansvc
