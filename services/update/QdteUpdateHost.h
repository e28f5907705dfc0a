// The update host of the service: the engine's exports, HarrowindEnterpriseUpdate and the
// global server's download library; the verdict cache and Security Center through the
// protection service's hooks.
#pragma once

#include <functional>

#include "services/update/UpdateHost.h"

namespace updsvc {

class QdteUpdateHost final : public IUpdateHost {
 public:
  QdteUpdateHost(std::function<void()> clearVerdictCache, std::function<void()> reportToSecurityCenter)
      : clearVerdictCache_(std::move(clearVerdictCache)), reportToSecurityCenter_(std::move(reportToSecurityCenter)) {}

  std::string DefinitionsVersion() override;
  std::string DefinitionsReleaseDate() override;
  bool ApplyDefinitionUpdate(const std::string& path) override;
  bool GlobalUpdate(const GlobalServer& server, const std::string& downloadsFolder,
                    const DownloadProgress& progress) override;
  bool EnterpriseUpdate(long currentVersion, const std::string& server, int port,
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
};

}  // namespace updsvc
