// What the protection service uses of the protection library (qdap), behind one
// interface: the real one calls the library's exports, tests record the calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/qdap/include/Qdap.h"

namespace apsvc {

class IProtectionLibrary {
 public:
  virtual ~IProtectionLibrary() = default;
  virtual std::uint32_t Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsStarted() = 0;
  // Running, but some mount at or below a drive is not watched.
  virtual bool Partial() { return false; }
  virtual void SetPromptCallback(QdapPromptCallback callback) = 0;
  virtual void SetNotifyCallback(QdapNotifyCallback callback) = 0;
  virtual void SetReportCallback(QdapReportCallback callback) = 0;
  virtual void SetLoggerCallback(QdapLoggerCallback callback) = 0;
  virtual void SetMonitorActive(std::uint32_t monitorId) = 0;
  virtual void SetMonitorAction(std::uint32_t monitorId, std::uint32_t kind, std::uint32_t action) = 0;
  virtual void AddAllowedPid(std::uint32_t processId) = 0;
  virtual void RemoveAllAllowedPids() = 0;
  [[nodiscard]] virtual bool SetExtensionList(const std::vector<std::string>& extensions) = 0;
  virtual void ClearCache() = 0;
};

// The library's exports.
class QdapProtectionLibrary final : public IProtectionLibrary {
 public:
  std::uint32_t Start() override { return QDAPStart(0); }
  void Stop() override { QDAPStop(); }
  bool IsStarted() override { return QDAPIsStarted(0) != 0; }
  bool Partial() override { return QDAPIsStarted(0) == QDAP_STATE_PARTIAL; }
  void SetPromptCallback(QdapPromptCallback callback) override { QDAPSetPromptCallback(callback); }
  void SetNotifyCallback(QdapNotifyCallback callback) override { QDAPSetNotifyCallback(callback); }
  void SetReportCallback(QdapReportCallback callback) override { QDAPSetReportCallback(callback); }
  void SetLoggerCallback(QdapLoggerCallback callback) override { QDAPSetLoggerCallback(callback); }
  void SetMonitorActive(std::uint32_t monitorId) override { QDAPSetMonitorActive(monitorId, 1); }
  void SetMonitorAction(std::uint32_t monitorId, std::uint32_t kind, std::uint32_t action) override {
    QDAPSetMonitorAction(monitorId, kind, action);
  }
  void AddAllowedPid(std::uint32_t processId) override { QDAPAddAllowedPid(processId); }
  void RemoveAllAllowedPids() override { QDAPRemoveAllAllowedPids(); }
  [[nodiscard]] bool SetExtensionList(const std::vector<std::string>& extensions) override;
  void ClearCache() override { QDAPClearCache(); }
};

// The name of a QDAPStart result ("QDAP_ERROR_SUCCESS", ...); "QDAP_ERROR_UNKNOWN" for others.
const char* StartResultName(std::uint32_t result);

}  // namespace apsvc
