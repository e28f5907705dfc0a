// What every service program shares: its command line (registration and removal), the
// choice between running as a service and as a local server, the bus connection under
// the service's name, the message loop, the clients, and the start and stop lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "services/frame/BusClients.h"
#include "services/frame/BusLoop.h"
#include "services/frame/CallerAccess.h"
#include "services/frame/ServiceRegistration.h"

namespace sdbus {
class IConnection;
}

namespace svcframe {

// A local server ends this long after its last client left the bus.
inline constexpr std::chrono::milliseconds kLocalServerShutdownDelay{5000};

class IAuthority;

// What the frame hands a service's objects.
struct ServiceContext {
  sdbus::IConnection& connection;
  BusLoop& loop;
  BusClients& clients;
  CallerPolicy policy;
  // What is asked before a caller goes beyond its own rights; none grants nothing.
  IAuthority* authority = nullptr;
};

// A service's objects for one run.
class ServiceObjects {
 public:
  virtual ~ServiceObjects() = default;
  // True while work runs that must keep a local server alive (a scan).
  virtual bool Busy() const = 0;
  // Ends the work (stops a running scan and waits for it); the loop has ended.
  virtual void Stop() = 0;
};

struct ServiceProgram {
  ServiceIdentity identity;
  std::string busName;  // the well-known name on the system bus
  std::function<std::unique_ptr<ServiceObjects>(ServiceContext&)> createObjects;
};

// The program's main: the exit code. The bus is the system bus, whose address
// DBUS_SYSTEM_BUS_ADDRESS may give (tests and demonstrations use a private one).
int RunServiceProgram(const ServiceProgram& program, int argc, char** argv);

}  // namespace svcframe
