/*
 * Builds a service's bus in order of need (daemon, connection, loop, clients, context), serves it
 * on a thread, and takes it down in reverse.
 */
#include "services/frame/testkit/ServiceBus.h"

#include <cstdlib>

namespace svcframe::testing {

ServiceBus::ServiceBus(const std::string& busName) : bus_(std::make_unique<PrivateBus>()) {
  if (!bus_->Running()) return;
  // Must come before the connection is made, which looks up the bus address in this variable.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
  connection_ = sdbus::createSystemBusConnection(busName);
  loop_ = std::make_unique<BusLoop>(*connection_);
  clients_ = std::make_unique<BusClients>(*connection_);
  context_ = std::make_unique<ServiceContext>(ServiceContext{*connection_, *loop_, *clients_,
                                                             CallerPolicy::ForThisProcess(), &authority_});
}

ServiceBus::~ServiceBus() {
  Quit();
  context_.reset();
  clients_.reset();
  loop_.reset();
  connection_.reset();
  bus_.reset();
}

void ServiceBus::Serve() {
  // Call Quit before serving again: assigning over a thread that is still joinable ends the
  // process.
  thread_ = std::thread([this] { loop_->Run(); });
}

void ServiceBus::Quit() {
  // Without Serve there is no thread to end, and loop_ is null when the bus did not start.
  if (!thread_.joinable()) return;
  loop_->Quit();
  thread_.join();
}

}  // namespace svcframe::testing
