#include "console/remote/PolicyGate.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/network.h"
#include "xml/HwComError.h"
#include "xml/HwMiscSettings.h"

namespace hwremote {

std::string ManagementServerHost(bool enabledOnly) {
  std::string server;
  try {
    CHwMiscSettingsFactory factory;
    if (factory.Initailize() != 1) return {};
    const std::unique_ptr<CHwMiscNotifications> console = factory.GetNotifications();
    if (console == nullptr || (enabledOnly && console->ConsoleEnabled() == 0)) return {};
    server = console->GetServer();
  } catch (const CHwComError&) {
    return {};
  }
  return server.substr(0, server.find(':'));
}

bool PolicyPeerAllowed(std::string_view peerAddress) {
  const std::string host = ManagementServerHost(true);
  if (host.empty()) return false;
  for (const std::string& address : platform::ResolveHostIPv4(host)) {
    if (address == peerAddress) return true;
  }
  platform::OutputDebugString("Policy peer refused: " + std::string(peerAddress));
  return false;
}

}  // namespace hwremote
