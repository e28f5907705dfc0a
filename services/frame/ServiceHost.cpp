#include "services/frame/ServiceHost.h"

#include <sys/stat.h>

#include <cstdio>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "services/frame/Authority.h"
#include "services/frame/EventLog.h"
#include "services/frame/ServiceCommand.h"
#include "platform/program_options.h"

namespace svcframe {

namespace {

int Register(const ServiceProgram& program, ServiceCommand command) {
  std::string path;
  if (command != ServiceCommand::kUnregServer && platform::GetModuleFileName(nullptr, path) == 0) {
    std::fprintf(stderr, "%s: the program's own path is not known\n", program.identity.name.c_str());
    return 1;
  }
  std::string failure;
  const LONG error = command == ServiceCommand::kUnregServer ? UnregisterServer(program.identity, &failure)
                     : command == ServiceCommand::kService   ? RegisterService(program.identity, path, &failure)
                                                             : RegisterServer(program.identity, path, &failure);
  // The failure names the program's path, which may be anything; a unit's stderr is the journal.
  if (!failure.empty())
    std::fprintf(stderr, "%s: %s\n", program.identity.name.c_str(), platform::LogSafe(failure).c_str());
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "%s: registration failed (error %ld)\n", program.identity.name.c_str(),
                 static_cast<long>(error));
    return static_cast<int>(error);
  }
  return 0;
}

int Run(const ServiceProgram& program) {
  const bool asService = RunsAsService(program.identity);
  const std::string& name = program.identity.name;
  BusLoop::BlockStopSignals();
  std::unique_ptr<sdbus::IConnection> connection;
  try {
    connection = sdbus::createSystemBusConnection(program.busName);
  } catch (const sdbus::Error& error) {
    LogEvent(name, EventLevel::kError, "The bus name " + program.busName + " could not be taken: " + error.getMessage(),
             !asService);
    return 1;
  }
  {
    // Everything on the connection goes before it.
    BusLoop loop(*connection);
    BusClients clients(*connection);
    PolkitAuthority authority;
    ServiceContext context{*connection, loop, clients, CallerPolicy::ForThisProcess(), &authority};
    std::unique_ptr<ServiceObjects> objects = program.createObjects(context);
    if (!asService) {
      ServiceObjects* work = objects.get();
      loop.SetIdleExit([&clients, work] { return clients.Empty() && !work->Busy(); }, kLocalServerShutdownDelay);
    }
    LogEvent(name, kServiceStarted, !asService);
    const BusLoop::Exit exit = loop.Run();
    platform::OutputDebugString(exit == BusLoop::Exit::kStopSignal ? "Stop requested"
                                : exit == BusLoop::Exit::kIdle     ? "No client left: shutting down"
                                                                   : "Loop ended");
    objects->Stop();
  }
  connection.reset();
  LogEvent(name, kServiceStopped, !asService);
  return 0;
}

}  // namespace

int RunServiceProgram(const ServiceProgram& program, int argc, char** argv) {
  const std::string usage =
      "usage: " + program.identity.name +
      " [/RegServer | /Service | /UnregServer]\n"
      "Serves " +
      program.busName +
      " on the system bus (DBUS_SYSTEM_BUS_ADDRESS may name another) until\n"
      "stopped, or registers it (/RegServer, /Service: to run as a service) or removes it (/UnregServer).\n"
      "The machine is HARROWIND_MACHINE's, else the one the machine setting /etc/default/harrowind names.\n"
      "  --help     print this help and exit\n  --version  print the version and exit\n";
  if (platform::AnswerProgramOptions(argc, argv, program.identity.name.c_str(), usage.c_str())) return 0;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ServiceCommand command = ParseServiceCommand(arguments);
  if (command != ServiceCommand::kRun) return Register(program, command);
  // The records and stores it writes name users' files: private however it was started
  // (the bus starts it with the bus's umask, systemd with the unit's).
  ::umask(077);
  try {
    return Run(program);
  } catch (const std::exception& error) {
    LogEvent(program.identity.name, EventLevel::kError, std::string("The service failed: ") + error.what(), true);
    return 1;
  }
}

}  // namespace svcframe
