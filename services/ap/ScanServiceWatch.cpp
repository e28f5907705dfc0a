#include "services/ap/ScanServiceWatch.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/debug_output.h"

namespace apsvc {

namespace {
constexpr const char* kBusInterface = "org.freedesktop.DBus";
}

ScanServiceWatch::ScanServiceWatch(sdbus::IConnection& connection, std::string busName,
                                   std::function<void(std::uint32_t)> changed)
    : busName_(std::move(busName)),
      changed_(std::move(changed)),
      bus_(sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus")) {
  bus_->uponSignal("NameOwnerChanged")
      .onInterface(kBusInterface)
      .call([this](const std::string& name, const std::string&, const std::string& newOwner) {
        if (name == busName_) changed_(newOwner.empty() ? 0 : PidOf(newOwner));
      });
  bus_->finishRegistration();
  std::string owner;
  try {
    bus_->callMethod("GetNameOwner").onInterface(kBusInterface).withArguments(busName_).storeResultsTo(owner);
  } catch (const sdbus::Error&) {
    owner.clear();  // nobody owns it yet
  }
  changed_(owner.empty() ? 0 : PidOf(owner));
}

ScanServiceWatch::~ScanServiceWatch() = default;

std::uint32_t ScanServiceWatch::PidOf(const std::string& owner) {
  std::uint32_t pid = 0;
  try {
    bus_->callMethod("GetConnectionUnixProcessID").onInterface(kBusInterface).withArguments(owner).storeResultsTo(pid);
  } catch (const sdbus::Error& error) {
    platform::OutputDebugString("The scan service's process is not known: " + error.getMessage());
    return 0;
  }
  return pid;
}

}  // namespace apsvc
