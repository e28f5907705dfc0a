#include "console/remote/PolicyGate.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/program_folder.h"
#include "platform/trusted_files.h"
#include "xml/HwComError.h"
#include "xml/HwMiscSettings.h"

namespace hwremote {

bool ManagementSettingsTrusted(std::string* why) {
  const std::string file = platform::ProgramFolder() + "\\HwMisc.xml";
  std::string host;
  if (!platform::ToHostPath(file, host)) {
    if (why != nullptr) *why = file + " lies on no drive of the machine";
    return false;
  }
  return platform::CheckTrustedHostFile(host, why) != FALSE;
}

std::string ManagementServerHost(bool enabledOnly) {
  std::string why;
  if (!ManagementSettingsTrusted(&why)) {
    platform::OutputDebugString("No management server: " + why);
    return {};
  }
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
