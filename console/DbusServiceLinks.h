// The service links on D-Bus: the scan service and the protection service (with its
// update and quarantine controls) on the system bus (DBUS_SYSTEM_BUS_ADDRESS names
// another). The proxies are generated from the services' own interface files. Every call
// is sent asynchronously: a worker thread waits for the answer, the window's thread waits
// with its event loop running, so a service that does not answer never freezes a window.
// User input is held meanwhile: a click while a call is out acts once, after the answer or
// the time-out, in order; none is lost and none starts a second call inside the first. The signals are re-emitted on the
// thread that made the links.
#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>

#include <memory>

#include "console/ConsoleLimits.h"
#include "console/ServiceLinks.h"

class OrgHarrowindIHwScanControlInterface;
class OrgHarrowindIHwSecurityOptionInterface;
class OrgHarrowindIHwApControlInterface;
class OrgHarrowindIHwQuarantineControlInterface;
class OrgHarrowindIHwUpdateControlInterface;
class OrgHarrowindIHwSettingsInterface;

namespace hwconsole {

class DbusServiceLinks : public ServiceLinks {
  Q_OBJECT

 public:
  // timeoutMs: how long a call may take before it counts as unanswered.
  explicit DbusServiceLinks(QDBusConnection connection = QDBusConnection::systemBus(), QObject* parent = nullptr,
                            int timeoutMs = kServiceCallTimeoutMs);
  ~DbusServiceLinks() override;

  bool HasScan() const override;
  bool HasAp() const override;
  bool HasUpdate() const override;

  bool DoCustomScan(int areas, const QStringList& folders) override;
  bool DoQuickScan() override;
  bool DoDeepScan() override;
  bool StopScan() override;
  bool PauseScan() override;
  bool ResumeScan() override;
  bool RunCleanner(const QString& cleanXml) override;
  bool CancelClean() override;
  bool StopScannerWithoutClean() override;
  bool EnableScheduler() override;
  bool DisableScheduler() override;
  bool RunContextScanner(const QString& path) override;
  std::optional<long> GetSecurityStatus(long id) override;
  bool SetSecurityStatus(long id, long status) override;
  ApStatusAnswer ReadApStatus() override;
  CallAnswer SartAp() override;
  CallAnswer StopAp() override;
  bool ApplyApSettings() override;
  SettingsSaveAnswer SaveSettings(const QString& name, const QByteArray& content) override;
  std::optional<ThreatDetailsAnswer> QueryThreatDetails(long threatId) override;
  std::optional<QStringList> GetQurantinedRecords() override;
  bool UnQuarantine(const QString& id) override;
  bool DeleteQurantineThreat(const QString& id) override;
  std::optional<QuarantineRecordAnswer> GetFirstQurantineRecord() override;
  std::optional<QuarantineRecordAnswer> GetNextQurantineRecord(const QString& previousId) override;
  std::optional<QString> GetQurantineRecord(const QString& id) override;
  std::optional<QString> QurantineFile(const QString& path) override;
  bool DeleteQuarantine(long age) override;
  std::optional<std::pair<QString, QString>> GetUpdateVersion() override;
  bool StartUpdate() override;
  bool StopUpdate() override;
  std::optional<long> IsAutomaticUpdateRunning() override;
  bool ApplyUpdateSettings() override;
  std::optional<long> ApplyUpdate(const QString& path) override;

 private:
  // Waits for the answer of a sent call (see above) and says whether it came in time;
  // a failed call is one debug line naming the method.
  CallAnswer Await(QDBusPendingCall& call, const char* service, const char* method) const;
  bool HasOwner(const char* service) const;
  void FollowSignals();

  QDBusConnection connection_;
  int timeoutMs_;
  std::unique_ptr<OrgHarrowindIHwScanControlInterface> scan_;
  std::unique_ptr<OrgHarrowindIHwSecurityOptionInterface> securityOption_;
  std::unique_ptr<OrgHarrowindIHwApControlInterface> ap_;
  std::unique_ptr<OrgHarrowindIHwQuarantineControlInterface> quarantine_;
  std::unique_ptr<OrgHarrowindIHwUpdateControlInterface> update_;
  std::unique_ptr<OrgHarrowindIHwSettingsInterface> settings_;
};

}  // namespace hwconsole
