// The console's links to the services: every method of the scan service, the protection
// service, its update and quarantine controls and the security options, checked. An
// answer is empty (or false) when the service is absent, refused or did not answer in
// time, so no caller mistakes a missing service for a state ("protection off"). The
// services' signals come out as this object's Qt signals, on the thread that made it.
// Methods may be called from any thread; on the window's thread a call never holds the
// event loop (the links wait for the answer with the loop running).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "console/ConsoleEvents.h"

namespace hwconsole {

struct ThreatDetailsAnswer {
  QString description;
  QString advice;
  QString definitions;
};

struct QuarantineRecordAnswer {
  QString id;
  QString record;
};

// How a call that changes a state fared: the caller shows this, never what it asked.
enum class CallAnswer {
  kDone,
  kRefused,   // the change needs an authority the user was not given
  kNoAnswer,  // the service did not answer in time
  kFailed,    // absent or failed
};

// How a settings file handed to the protection service fared.
enum class SettingsSaveAnswer {
  kSaved,
  kRefused,  // the change needs an authority the user was not given
  kFailed,   // absent, malformed or not written
};

// What a read of the protection state answered: the status only with kDone.
struct ApStatusAnswer {
  CallAnswer answer = CallAnswer::kFailed;
  long status = 0;
};

constexpr long kApStatusPartial = 2;
// Whether a GetApStatus answer means protection runs (whole or partial).
inline bool ProtectionOn(long apStatus) { return apStatus == 1 || apStatus == kApStatusPartial; }

class ServiceLinks : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ServiceLinks() override = default;

  // Which service objects answer on the bus.
  virtual bool HasScan() const = 0;
  virtual bool HasAp() const = 0;
  virtual bool HasUpdate() const = 0;

  // Scan control.
  // areas and folders: the user's own choice (console/UserCustomScan.h); none of either,
  // the machine's custom profile.
  virtual bool DoCustomScan(int areas, const QStringList& folders) = 0;
  virtual bool DoQuickScan() = 0;
  virtual bool DoDeepScan() = 0;
  virtual bool StopScan() = 0;
  virtual bool PauseScan() = 0;
  virtual bool ResumeScan() = 0;
  virtual bool RunCleanner(const QString& cleanXml) = 0;
  virtual bool CancelClean() = 0;
  virtual bool StopScannerWithoutClean() = 0;
  virtual bool EnableScheduler() = 0;
  virtual bool DisableScheduler() = 0;
  virtual bool RunContextScanner(const QString& path) = 0;

  // Security options.
  virtual std::optional<long> GetSecurityStatus(long id) = 0;
  virtual bool SetSecurityStatus(long id, long status) = 0;

  // Protection control. The status is 1 on, 0 off, and kApStatusPartial on while some
  // mount below a drive is not watched. A refused read (kRefused) means the user may not
  // see the state at all, which is neither off nor an absent service.
  virtual ApStatusAnswer ReadApStatus() = 0;
  std::optional<long> GetApStatus() {
    const ApStatusAnswer read = ReadApStatus();
    if (read.answer != CallAnswer::kDone) return std::nullopt;
    return read.status;
  }
  virtual CallAnswer SartAp() = 0;
  virtual CallAnswer StopAp() = 0;
  virtual bool ApplyApSettings() = 0;
  // The whole new content of a settings file of the settings folder, by name
  // ("HwApConfig.xml"): the service saves what the user may change.
  virtual SettingsSaveAnswer SaveSettings(const QString& name, const QByteArray& content) = 0;
  virtual std::optional<ThreatDetailsAnswer> QueryThreatDetails(long threatId) = 0;

  // Quarantine control.
  virtual std::optional<QStringList> GetQurantinedRecords() = 0;
  virtual bool UnQuarantine(const QString& id) = 0;
  virtual bool DeleteQurantineThreat(const QString& id) = 0;
  virtual std::optional<QuarantineRecordAnswer> GetFirstQurantineRecord() = 0;
  virtual std::optional<QuarantineRecordAnswer> GetNextQurantineRecord(const QString& previousId) = 0;
  virtual std::optional<QString> GetQurantineRecord(const QString& id) = 0;
  virtual std::optional<QString> QurantineFile(const QString& path) = 0;
  virtual bool DeleteQuarantine(long age) = 0;

  // Update control. GetUpdateVersion answers (version, release date).
  virtual std::optional<std::pair<QString, QString>> GetUpdateVersion() = 0;
  virtual bool StartUpdate() = 0;
  virtual bool StopUpdate() = 0;
  virtual std::optional<long> IsAutomaticUpdateRunning() = 0;
  virtual bool ApplyUpdateSettings() = 0;
  virtual std::optional<long> ApplyUpdate(const QString& path) = 0;

 signals:
  // A service ("org.harrowind.HarrowindAPSvc") stopped or started answering in time.
  void Answering(const QString& service, bool answering);
  // Scan service.
  void CurrentScanItem(long state, const QString& item);
  void ScanThreatDetected(const ScanThreatInfo& threat);
  void CleanerResultsReady(const QString& xml);
  void ScannerResultsReady(const QString& xml);
  void StartScheduledScan();
  void CurrentClean(const QString& item);
  void QurantinedItem(const QString& item);
  // Update control.
  void ThreatDefDownload(const QString& version, long status, long toDownload, long downloaded);
  void UpdateLogGenerated(const QString& fileName);
  void AutomaticUpdateStarted();
  void AutomaticUpdateCompleted();
  void ManualUpdateCompleted();
  // Why the run whose progress comes next with status 7 failed.
  void UpdateFailed(const QString& reason);
  // Protection control.
  // quarantineId: empty when nothing was quarantined.
  void ApThreatDetected(const ApThreatInfo& threat, const QString& quarantineId);
};

}  // namespace hwconsole
