/*
 * Turns the stored update configuration into one plain value and answers what a run must know from
 * it. ReadUpdateSettings copies field by field out of the XML objects and reports a failed read
 * through the loaded flag, not by letting CHwComError through. The other functions only compute on
 * values they are given, so they can be called in any order.
 */
#include "services/update/UpdateSettings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwUpdateSettings.h"

namespace updsvc {

UpdateSettings ReadUpdateSettings() {
  UpdateSettings settings;
  try {
    CHwUpdateSettingsFactory factory;
    if (factory.Initailize() != 0) return settings;  // 0 answers "loaded"
    const std::unique_ptr<CHwUpdateSettings> root = factory.GetUpdateSettings();
    if (root == nullptr) return settings;
    settings.profile = root->UpdateProfile();
    settings.automatic = root->AutomaticUpdate() != 0;
    settings.intervalHours = root->TimeInterval();
    if (const auto global = root->GetGlobalServer(); global != nullptr) {
      settings.global.url = global->Url();
      settings.global.vender = global->Vender();
      settings.global.productId = global->ProductId();
      settings.global.proxyProfile = global->ProxyProfile();
      // Proxy details are read for profile 3 alone; with another value the proxy fields keep their
      // defaults.
      if (settings.global.proxyProfile == 3) {
        if (const auto proxy = global->GetProxyServerDetails(); proxy != nullptr) {
          settings.global.proxyServer = proxy->ProxyServer();
          settings.global.proxyPort = proxy->Port();
          settings.global.proxyUser = proxy->UserName();
          settings.global.proxyPassword = proxy->Password();
        }
      }
    }
    if (const auto local = root->GetLocalServer(); local != nullptr) {
      for (const auto& server : local->GetUpdateServers())
        settings.localServers.push_back({server->Server(), server->Port(), server->Active() != 0});
    }
    // Set last, so that a read which throws part-way does not count as loaded.
    settings.loaded = true;
  } catch (const CHwComError&) {
    platform::OutputDebugString("The update settings cannot be read");
    settings.loaded = false;
  }
  return settings;
}

// 596 hours are 2,145,600,000 ms, just under the signed 32-bit limit of 2,147,483,647; 597 would
// pass it. So -5 becomes 1 and 9999 becomes 596.
int ClampedIntervalHours(int hours) { return std::clamp(hours, kMinIntervalHours, kMaxIntervalHours); }

LocalServer LastActiveLocalServer(const UpdateSettings& settings) {
  LocalServer chosen;
  // There is no early exit, so a later active entry replaces an earlier one.
  for (const LocalServer& server : settings.localServers)
    if (server.active) chosen = server;
  return chosen;
}

bool ServerConfigured(const std::string& url) {
  const std::size_t scheme = url.find("://");
  std::string host = url.substr(scheme == std::string::npos ? 0 : scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // The last colon starts a port, except in a bracketed IPv6 address, whose own colons must stay.
  if (const std::size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host = host.substr(0, colon);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  const auto under = [&](std::string_view domain) {
    return host == domain ||
           (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
  };
  return !under("example") && !under("example.com") && !under("example.net") && !under("example.org");
}

}  // namespace updsvc
