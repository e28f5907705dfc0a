#include "console/remote/LogindPower.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/debug_output.h"

namespace hwremote {
namespace {

// Manager.Reboot / Manager.PowerOff with interactive false: no authentication prompt.
bool CallManager(const char* method) {
  try {
    auto connection = sdbus::createSystemBusConnection();
    auto manager = sdbus::createProxy(*connection, "org.freedesktop.login1", "/org/freedesktop/login1");
    manager->callMethod(method).onInterface("org.freedesktop.login1.Manager").withArguments(false);
    return true;
  } catch (const sdbus::Error& error) {
    platform::OutputDebugString(error.getMessage());
    return false;
  }
}

}  // namespace

bool LogindPower::Reboot() { return CallManager("Reboot"); }
bool LogindPower::PowerOff() { return CallManager("PowerOff"); }

}  // namespace hwremote
