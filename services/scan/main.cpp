// HarrowindScanSvc: the scan service. "-RegServer", "/Service" and "-UnregServer" (any
// case) register or remove it in the machine's registry; otherwise it serves the scan
// control on the system bus until stopped (or, as a local server, until idle).
#include <cstdio>
#include <memory>
#include <string>

#include "platform/debug_output.h"
#include "platform/program_folder.h"
#include "services/frame/BusLoop.h"
#include "services/frame/ServiceHost.h"
#include "services/scan/HwXmlScanProfiles.h"
#include "services/scan/QdteScanEngine.h"
#include "services/scan/ScanService.h"

int main(int argc, char** argv) {
  // Before any thread starts, the engine's included: the loop alone takes SIGTERM.
  svcframe::BusLoop::BlockStopSignals();
  scansvc::QdteScanEngine engine;
  scansvc::HwXmlScanProfiles profiles;
  svcframe::ServiceProgram program = scansvc::ScanServiceProgram();
  program.createObjects = [&](svcframe::ServiceContext& context) -> std::unique_ptr<svcframe::ServiceObjects> {
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) platform::OutputDebugString("The program lies outside every drive: scans will fail");
    return std::make_unique<scansvc::ScanService>(context, engine, profiles, folder);
  };
  return svcframe::RunServiceProgram(program, argc, argv);
}
