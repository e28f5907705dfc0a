// The service links on D-Bus: the scan service and the protection service (with its
// update and quarantine controls) on the system bus (DBUS_SYSTEM_BUS_ADDRESS names
// another). Every call is a blocking QDBusConnection call with a time-out, which any
// thread may make; the signals are re-emitted on the thread that made the links.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

#include "console/ServiceLinks.h"

namespace hwconsole {

// One object of a service on the bus.
struct BusObject {
  const char* service;
  const char* path;
  const char* interface;
};

class DbusServiceLinks : public ServiceLinks {
  Q_OBJECT

 public:
  explicit DbusServiceLinks(QDBusConnection connection = QDBusConnection::systemBus(), QObject* parent = nullptr);

  bool HasScan() const override;
  bool HasAp() const override;
  bool HasUpdate() const override;

  bool DoCustomScan() override;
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
  std::optional<uint32_t> ScanServerPid() override;
  std::optional<long> GetSecurityStatus(long id) override;
  bool SetSecurityStatus(long id, long status) override;
  std::optional<long> GetApStatus() override;
  std::optional<long> SartAp() override;
  bool StopAp() override;
  bool AllowPids(const std::vector<int32_t>& pids) override;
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
  bool SetScanRunning(long running) override;
  std::optional<long> IsAutomaticUpdateRunning() override;
  bool ApplyUpdateSettings() override;
  std::optional<long> ApplyUpdate(const QString& path) override;

 private slots:
  // The slots of the services' signals take the signals' arguments as the bus sends them.
  void OnCurrentScanItem(int state, const QString& item);
  void OnScanThreatDetected(const QString& name, const QString& object, const QString& category, int id, int risk,
                            int advise);
  void OnCleanerResultsReady(const QString& xml);
  void OnScannerResultsReady(const QString& xml);
  void OnStartScheduledScan();
  void OnCurrentClean(const QString& item);
  void OnQurantinedItem(const QString& item);
  void OnThreatDefDownload(const QString& version, int status, int toDownload, int downloaded);
  void OnUpdateLogGenerated(const QString& fileName);
  void OnAutomaticUpdateStarted();
  void OnAutomaticUpdateCompleted();
  void OnManualUpdateCompleted();
  void OnApThreatDetected(int id, const QString& quarantineId, const QString& name, const QString& category,
                          const QString& object, int level);

 private:
  // The reply, or an empty answer when the call failed or timed out.
  std::optional<QDBusMessage> Call(const BusObject& object, const char* method,
                                   const QVariantList& arguments = {}) const;
  bool HasOwner(const char* service) const;
  void Subscribe(const BusObject& object, const char* signal, const char* slot);

  QDBusConnection connection_;
};

}  // namespace hwconsole
