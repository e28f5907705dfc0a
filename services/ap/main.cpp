// HarrowindAPSvc: the protection service. "-RegServer", "/Service" and "-UnregServer" (any
// case) register or remove it in the machine's registry; otherwise it serves the
// protection and quarantine controls on the system bus until stopped (or, as a local
// server, until idle).
#include <memory>
#include <string>

#include "platform/debug_output.h"
#include "platform/program_folder.h"
#include "platform/threads.h"
#include "services/ap/ApCallbacks.h"
#include "services/ap/ApService.h"
#include "services/ap/QdteApEngine.h"
#include "services/frame/BusLoop.h"
#include "services/frame/EventLog.h"
#include "services/frame/ServiceRegistration.h"
#include "services/frame/ServiceWatchdog.h"
#include "services/update/QdteUpdateHost.h"

int main(int argc, char** argv) {
  // Before the watchdog's thread or any library's starts: a thread that left them open would
  // take SIGTERM's default and end the service before it stops in order.
  svcframe::BusLoop::BlockStopSignals();
  // From the first moment to the last: a service stopped whole is ended by its manager,
  // and the kernel then lets go every open and program start it was asked about.
  const svcframe::ServiceWatchdog watchdog(svcframe::RequestedWatchdog());
  apsvc::QdapProtectionLibrary library;
  apsvc::QdteApEngine engine;
  apsvc::HwXmlApSettings settings;
  updsvc::QdteUpdateHost updates;
  svcframe::ServiceProgram program = apsvc::ApServiceProgram();
  // Each block and quarantine is one line of the system log (and of the output when the
  // program runs as a local server, as its start and stop lines are).
  const bool console = !svcframe::RunsAsService(program.identity);
  apsvc::SetJournal([&program, console](std::string_view line, std::string_view file, std::string_view threat) {
    svcframe::LogEvent(program.identity.name, svcframe::EventLevel::kWarning, line, console,
                       {{svcframe::kFileField, file}, {svcframe::kThreatField, threat}});
  });
  std::unique_ptr<apsvc::FileSecurityCenter> securityCenter;
  program.createObjects = [&](svcframe::ServiceContext& context) -> std::unique_ptr<svcframe::ServiceObjects> {
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) platform::OutputDebugString("The program lies outside every drive: the engine will not open");
    securityCenter = std::make_unique<apsvc::FileSecurityCenter>(folder + "\\" + apsvc::kSecurityCenterFile);
    return std::make_unique<apsvc::ApService>(context,
                                              apsvc::ApServiceDeps{library, engine, settings, *securityCenter, folder,
                                                                   platform::GetCurrentProcessId()},
                                              updates);
  };
  return svcframe::RunServiceProgram(program, argc, argv);
}
