/*
 * Builds the protection service's object graph for one run and drives its start and stop.
 * ApServiceCore holds the logic and needs no bus; ApService wraps it with the bus bindings, the
 * settings store, the update runs and the watch on the scan service. Constructing ApService is
 * what starts the service: the core starts once all members exist, then the scheduler is armed.
 */
#include "services/ap/ApService.h"

#include "platform/debug_output.h"
#include "services/ap/ApServiceName.h"
#include "services/scan/HwScanControl.h"

namespace apsvc {

// The copy in deps_ still refers to the caller's library, engine, settings source and security
// center, so those must outlive this object. controller_ has to be declared before apControl_,
// which keeps a reference to it.
ApServiceCore::ApServiceCore(const ApServiceDeps& deps)
    : deps_(deps),
      controller_(deps.library, deps.engine, deps.settings, deps.ownProcessId),
      apControl_(controller_, deps.library, deps.engine, deps.securityCenter),
      quarantineControl_(deps.engine) {}

void ApServiceCore::Start() {
  const std::optional<ApSettings> settings = deps_.settings.Load();
  // Settings that could not be loaded count as disabled, so the dereference of settings below is
  // reached only when there is a value.
  enabledAtStart_ = settings && settings->enabled;
  const bool opened = deps_.engine.Open(deps_.programFolder + "\\Definitions", deps_.programFolder + "\\quarantine");
  platform::OutputDebugString(opened ? "Threat Engine successfully started" : "QdfwOpenDuviroDigine is failed");
  if (enabledAtStart_) controller_.StartProtection(*settings);
  apControl_.ReportToSecurityCenter();
}

void ApServiceCore::Stop() {
  if (enabledAtStart_) deps_.library.Stop();
  apControl_.ReportToSecurityCenter();
  if (!deps_.engine.Close()) platform::OutputDebugString("QdfwCloseDuviroDigine failed");
}

// updateControl_ receives updateScheduler_ before that member is constructed, so its constructor
// may bind the reference but not call through it.
ApService::ApService(svcframe::ServiceContext& context, const ApServiceDeps& deps, updsvc::IUpdateHost& updates)
    : core_(deps),
      apControl_(context, core_.Ap(), deps.engine),
      quarantineControl_(context, core_.Quarantine()),
      settingsStore_(deps.programFolder),
      settings_(context, settingsStore_),
      updateHost_(updates, deps.library, core_.Ap()),
      updateControl_(context, updateScheduler_),
      updateScheduler_(updateHost_, updateControl_),
      scanServiceWatch_(context.connection, scansvc::kScanServiceBusName,
                        [this](std::uint32_t pid) { core_.Controller().SetScanServicePid(pid); }) {
  // The bindings exist before protection starts, so its first reports reach the bus.
  core_.Start();
  // The first automatic update comes one full period after the start.
  updateScheduler_.Arm();
}

svcframe::ServiceProgram ApServiceProgram() {
  svcframe::ServiceProgram program;
  program.identity.name = kApServiceName;
  program.identity.appId = "{ED3AB721-71B5-4899-9653-74F9DE41E40C}";
  program.identity.libId = "{416B347C-D3AD-4589-94CC-4256DA914799}";
  program.identity.libName = "HarrowindAPSvcLib";
  program.identity.classes = {
      {"HwApControl", "{A9CC6949-CE11-47D6-8023-AAF968C49382}", "HarrowindAPSvc.HwApControl.1"},
      {"HwUpdateControl", "{C1B9823F-DFD3-4080-A0A7-2AF516C9C85E}", "HarrowindAPSvc.HwUpdateControl.1"},
      {"HwQuarantineControl", "{92EA9BCC-7E90-49F0-AD70-AB0A97BEABBB}", "HarrowindAPSvc.HwQuarantineControl.1"},
  };
  program.busName = kApServiceBusName;
  return program;
}

}  // namespace apsvc
