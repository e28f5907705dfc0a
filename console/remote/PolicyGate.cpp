#include "console/remote/PolicyGate.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/network.h"
#include "xml/HwComError.h"
#include "xml/HwMiscSettings.h"

namespace hwremote {

bool PolicyPeerAllowed(std::string_view peerAddress) {
  std::string server;
  try {
    CHwMiscSettingsFactory factory;
    if (factory.Initailize() != 1) return false;
    const std::unique_ptr<CHwMiscNotifications> console = factory.GetNotifications();
    if (console == nullptr || console->ConsoleEnabled() == 0) return false;
    server = console->GetServer();
  } catch (const CHwComError&) {
    return false;
  }
  const std::string host = server.substr(0, server.find(':'));
  if (host.empty()) return false;
  for (const std::string& address : platform::ResolveHostIPv4(host)) {
    if (address == peerAddress) return true;
  }
  platform::OutputDebugString("Policy peer refused: " + std::string(peerAddress));
  return false;
}

}  // namespace hwremote
