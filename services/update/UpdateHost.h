// What an update run needs outside the service: the engine's definitions, the two
// download libraries, the protection library's verdict cache and Security Center.
#pragma once

#include <functional>
#include <string>

namespace updsvc {

// Progress of a download library: (version text, status, total, so far); 0 stops it.
using DownloadProgress = std::function<int(const std::string& version, int status, long total, long soFar)>;

struct GlobalServer {
  std::string url;
  std::string vender;
  int productId = 0;
  int proxyProfile = 0;  // 3: through the proxy below
  std::string proxyServer;
  int proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
};

class IUpdateHost {
 public:
  virtual ~IUpdateHost() = default;
  // The definitions version and release date; "N/A" when the engine cannot tell.
  virtual std::string DefinitionsVersion() = 0;
  virtual std::string DefinitionsReleaseDate() = 0;
  // Applies a definitions file chosen by the user.
  [[nodiscard]] virtual bool ApplyDefinitionUpdate(const std::string& path) = 0;
  // The global update server's library (update profile 2); it applies what it fetches.
  [[nodiscard]] virtual bool GlobalUpdate(const GlobalServer& server, const std::string& downloadsFolder,
                                          const DownloadProgress& progress) = 0;
  // The enterprise update library against a local server.
  [[nodiscard]] virtual bool EnterpriseUpdate(long currentVersion, const std::string& server, int port,
                                              const DownloadProgress& progress) = 0;
  virtual void ClearVerdictCache() = 0;
  virtual void ReportToSecurityCenter() = 0;
};

}  // namespace updsvc
