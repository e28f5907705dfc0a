// The update host of the service: the engine's exports, HarrowindEnterpriseUpdate and the
// global server's download library; the verdict cache and Security Center through the
// protection service's hooks.
#pragma once

#include <functional>

#include "clients/update/HwEnterpriseUpdate.h"
#include "outside/tovik/include/TovikDownload.h"
#include "services/update/UpdateHost.h"

namespace updsvc {

// The download libraries' entries the host calls: their exports, unless a test puts the
// same calls with short deadlines in their place.
struct DownloadLibraries {
  decltype(&HwEnterpriseUpdate) enterprise = &HwEnterpriseUpdate;
  decltype(&ThreatUpdate) global = &ThreatUpdate;
  decltype(&ThreatUpdateViaProxy) globalViaProxy = &ThreatUpdateViaProxy;
};

class QdteUpdateHost final : public IUpdateHost {
 public:
  QdteUpdateHost(std::function<void()> clearVerdictCache = nullptr,
                 std::function<void()> reportToSecurityCenter = nullptr, DownloadLibraries libraries = {})
      : clearVerdictCache_(std::move(clearVerdictCache)),
        reportToSecurityCenter_(std::move(reportToSecurityCenter)),
        libraries_(libraries) {}

  std::string DefinitionsVersion() override;
  std::string DefinitionsReleaseDate() override;
  [[nodiscard]] bool ApplyDefinitionUpdate(const std::string& path) override;
  [[nodiscard]] bool GlobalUpdate(const GlobalServer& server, const std::string& downloadsFolder,
                                  const DownloadProgress& progress) override;
  [[nodiscard]] bool EnterpriseUpdate(long currentVersion, const std::string& server, int port,
                                      const DownloadProgress& progress) override;
  void ClearVerdictCache() override {
    if (clearVerdictCache_) clearVerdictCache_();
  }
  void ReportToSecurityCenter() override {
    if (reportToSecurityCenter_) reportToSecurityCenter_();
  }

 private:
  std::function<void()> clearVerdictCache_;
  std::function<void()> reportToSecurityCenter_;
  DownloadLibraries libraries_;
};

}  // namespace updsvc
