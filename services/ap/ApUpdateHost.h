// The update runs' host in the protection service: the engine and the download libraries
// as the program gives them, the verdict cache and Security Center of this service.
#pragma once

#include "services/ap/ApControl.h"
#include "services/ap/ProtectionLibrary.h"
#include "services/update/UpdateHost.h"

namespace apsvc {

class ApUpdateHost final : public updsvc::IUpdateHost {
 public:
  ApUpdateHost(updsvc::IUpdateHost& downloads, IProtectionLibrary& library, ApControl& apControl)
      : downloads_(downloads), library_(library), apControl_(apControl) {}

  std::string DefinitionsVersion() override { return downloads_.DefinitionsVersion(); }
  std::string DefinitionsReleaseDate() override { return downloads_.DefinitionsReleaseDate(); }
  [[nodiscard]] bool ApplyDefinitionUpdate(const std::string& path) override {
    return downloads_.ApplyDefinitionUpdate(path);
  }
  [[nodiscard]] bool GlobalUpdate(const updsvc::GlobalServer& server, const std::string& downloadsFolder,
                                  const updsvc::DownloadProgress& progress) override {
    return downloads_.GlobalUpdate(server, downloadsFolder, progress);
  }
  [[nodiscard]] bool EnterpriseUpdate(long currentVersion, const std::string& server, int port,
                                      const updsvc::DownloadProgress& progress) override {
    return downloads_.EnterpriseUpdate(currentVersion, server, port, progress);
  }
  void ClearVerdictCache() override { library_.ClearCache(); }
  void ReportToSecurityCenter() override { apControl_.ReportToSecurityCenter(); }

 private:
  updsvc::IUpdateHost& downloads_;
  IProtectionLibrary& library_;
  ApControl& apControl_;
};

}  // namespace apsvc
