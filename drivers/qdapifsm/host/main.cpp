// qdapifsm: runs the active-protection filter on this machine with its live sources: the
// port "ActiveProtectionPort" and the registry monitor in the machine root, fanotify on
// the local drives, the kernel's process events. Runs as root until SIGINT or SIGTERM.
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/ApRegistrySource.h"
#include "drivers/qdapifsm/posix/ApFanotifySource.h"
#include "drivers/qdapifsm/posix/ApLiveProcesses.h"
#include "drivers/qdapifsm/posix/ApSocketPort.h"
#include "drivers/qdapifsm/posix/StopSignals.h"
#include "platform/machine.h"
#include "platform/program_options.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qdapifsm [--machine FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerProgramOptions(
          argc, argv, "qdapifsm",
          "usage: qdapifsm [--machine FOLDER]\nThe real-time protection filter: serves its port in the machine root.\n"
          "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  using namespace qdapifsm;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      platform::SetMachineRoot(argv[++i]);
    } else {
      return Usage();
    }
  }
  const StopSignals stop;  // before any thread starts

  ApDriver driver(SteadyClock());
  if (const NTSTATUS status = driver.Load(); status != STATUS_SUCCESS) {
    std::fprintf(stderr, "qdapifsm: the filter does not load on this machine (status 0x%08X)\n",
                 static_cast<unsigned>(status));
    return 1;
  }
  ApFanotifySource source(driver);
  ApSocketPort port(driver, SteadyClock());
  const std::string portPath = platform::MachineRoot() + "/" + kApPortName;
  if (!port.Start(portPath)) {
    std::fprintf(stderr, "qdapifsm: cannot listen at %s\n", portPath.c_str());
    return 1;
  }
  if (!source.Start()) {
    std::fprintf(stderr, "qdapifsm: fanotify is not available: %s\n", std::strerror(errno));
    return 1;
  }
  ApLiveProcesses processes(
      driver, [&source](std::uint64_t pid) { source.ForgetExec(pid); },
      [&source](std::uint64_t pid) { source.JudgeStart(pid); });
  if (!processes.Start()) std::fprintf(stderr, "qdapifsm: no process events; exits go unreported\n");
  platform::RegistryMonitor registry;
  if (!registry.Start(ApRegistryDecider(driver))) std::fprintf(stderr, "qdapifsm: no registry monitor\n");
  std::fprintf(stderr, "qdapifsm: listening at %s\n", portPath.c_str());

  stop.Wait();
  port.Stop();  // the client goes first, so nothing waits for it any more
  registry.Stop();
  processes.Stop();
  source.Stop();
  driver.Unload();
  return 0;
}
