// A service's bus for one test: a private dbus-daemon, the service's connection under its
// name, the context its objects are made with, and the loop on its own thread.
#pragma once

#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <thread>

#include "services/frame/Authority.h"
#include "services/frame/BusClients.h"
#include "services/frame/BusLoop.h"
#include "services/frame/ServiceHost.h"
#include "services/frame/testkit/PrivateBus.h"

namespace svcframe::testing {

class ServiceBus {
 public:
  // Starts the bus and takes the name; DBUS_SYSTEM_BUS_ADDRESS names the bus afterwards.
  explicit ServiceBus(const std::string& busName);
  ~ServiceBus();

  bool Running() const { return bus_->Running(); }
  ServiceContext& Context() { return *context_; }
  const std::string& Address() const { return bus_->Address(); }
  // Serves calls from now on (the objects exist).
  void Serve();
  // Ends the loop; the objects may go afterwards.
  void Quit();

 private:
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<BusLoop> loop_;
  std::unique_ptr<BusClients> clients_;
  // Asks the private bus, where no authority answers: only the privileged are granted.
  PolkitAuthority authority_;
  std::unique_ptr<ServiceContext> context_;
  std::thread thread_;
};

}  // namespace svcframe::testing
