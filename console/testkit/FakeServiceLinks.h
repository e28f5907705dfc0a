// Service links for tests: every call is recorded as a line ("GetStatus 2001"), answers
// come from public fields, and the services' signals are raised by emitting this
// object's signals. Safe to call from any thread.
#pragma once

#include <QMutex>
#include <QStringList>

#include <map>
#include <optional>

#include "console/ServiceLinks.h"

namespace hwconsole::testing {

class FakeServiceLinks : public ServiceLinks {
  Q_OBJECT

 public:
  // Presence of the three services; an absent one answers nothing and fails every call.
  bool scan = true;
  bool ap = true;
  bool update = true;
  // Answers.
  long apStatus = 1;
  QString version = QStringLiteral("1024");
  QString releaseDate = QStringLiteral("2010-03-22T17:15:59");
  long automaticUpdateRunning = 0;
  std::map<long, ThreatDetailsAnswer> threatDetails;
  std::map<long, long> securityStatus;
  QStringList quarantined;
  // What StopAp answers; protection stops only when it is kDone.
  CallAnswer stopApAnswer = CallAnswer::kDone;
  // Unless kDone, how every call of the protection state (GetApStatus, SartAp, StopAp)
  // fails: kRefused for a user outside the group, kNoAnswer for a service that hangs.
  CallAnswer apReach = CallAnswer::kDone;
  // Calls that fail although the service is there ("DoQuickScan").
  QStringList failing;
  // What SaveSettings answers; each saved content by file name (a save replaces the
  // program folder's file as the service would, and is not among the calls).
  SettingsSaveAnswer settingsAnswer = SettingsSaveAnswer::kSaved;
  std::map<QString, QByteArray> savedSettings;

  QStringList Calls() const;
  bool Called(const QString& line) const;
  void ClearCalls();
  // The calls among these that only root or an administrator's grant may make: none of
  // them is a member's routine, or it would ask for a password.
  static QStringList AdminCalls(const QStringList& calls);

  bool HasScan() const override { return scan; }
  bool HasAp() const override { return ap; }
  bool HasUpdate() const override { return update; }
  // "DoCustomScan", and the areas and folders when there is a choice.
  bool DoCustomScan(int areas, const QStringList& folders) override {
    if (areas == 0 && folders.isEmpty()) return Scan(QStringLiteral("DoCustomScan"));
    return Scan(QStringLiteral("DoCustomScan %1 %2").arg(areas).arg(folders.join(u'|')));
  }
  bool DoQuickScan() override { return Scan("DoQuickScan"); }
  bool DoDeepScan() override { return Scan("DoDeepScan"); }
  bool StopScan() override { return Scan("StopScan"); }
  bool PauseScan() override { return Scan("PauseScan"); }
  bool ResumeScan() override { return Scan("ResumeScan"); }
  bool RunCleanner(const QString& xml) override { return Scan("RunCleanner " + xml); }
  bool CancelClean() override { return Scan("CancelClean"); }
  bool StopScannerWithoutClean() override { return Scan("StopScannerWithoutClean"); }
  bool EnableScheduler() override { return Scan("EnableScheduler"); }
  bool DisableScheduler() override { return Scan("DisableScheduler"); }
  bool RunContextScanner(const QString& path) override { return Scan("RunContextScanner " + path); }
  std::optional<long> GetSecurityStatus(long id) override;
  bool SetSecurityStatus(long id, long status) override;
  ApStatusAnswer ReadApStatus() override;
  CallAnswer SartAp() override;
  CallAnswer StopAp() override;
  bool ApplyApSettings() override { return Ap("ApplySettings"); }
  SettingsSaveAnswer SaveSettings(const QString& name, const QByteArray& content) override;
  std::optional<ThreatDetailsAnswer> QueryThreatDetails(long threatId) override;
  std::optional<QStringList> GetQurantinedRecords() override;
  bool UnQuarantine(const QString& id) override { return Ap("UnQuarantine " + id); }
  bool DeleteQurantineThreat(const QString& id) override { return Ap("DeleteQurantineThreat " + id); }
  std::optional<QuarantineRecordAnswer> GetFirstQurantineRecord() override;
  std::optional<QuarantineRecordAnswer> GetNextQurantineRecord(const QString& previousId) override;
  std::optional<QString> GetQurantineRecord(const QString& id) override;
  std::optional<QString> QurantineFile(const QString& path) override;
  bool DeleteQuarantine(long age) override { return Ap("DeleteQuarantine " + QString::number(age)); }
  std::optional<std::pair<QString, QString>> GetUpdateVersion() override;
  bool StartUpdate() override { return Update("Start"); }
  bool StopUpdate() override { return Update("Stop"); }
  std::optional<long> IsAutomaticUpdateRunning() override;
  bool ApplyUpdateSettings() override { return Update("ApplyUpdateSettings"); }
  std::optional<long> ApplyUpdate(const QString& path) override;

 private:
  bool Record(bool present, const QString& line);
  bool Scan(const QString& line) { return Record(scan, line); }
  bool Ap(const QString& line) { return Record(ap, line); }
  bool Update(const QString& line) { return Record(update, line); }

  mutable QMutex mutex_;
  QStringList calls_;
};

}  // namespace hwconsole::testing
