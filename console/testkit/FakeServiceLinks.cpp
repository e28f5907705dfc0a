#include "console/testkit/FakeServiceLinks.h"

#include <QMutexLocker>

#include "platform/atomic_file.h"
#include "platform/program_folder.h"

namespace hwconsole::testing {

QStringList FakeServiceLinks::Calls() const {
  QMutexLocker lock(&mutex_);
  return calls_;
}

bool FakeServiceLinks::Called(const QString& line) const { return Calls().contains(line); }

void FakeServiceLinks::ClearCalls() {
  QMutexLocker lock(&mutex_);
  calls_.clear();
}

QStringList FakeServiceLinks::AdminCalls(const QStringList& calls) {
  static const QStringList kAdmin = {QStringLiteral("StopAp"),           QStringLiteral("DeleteQurantineThreat"),
                                     QStringLiteral("DeleteQuarantine"), QStringLiteral("ApplyUpdate"),
                                     QStringLiteral("DisableScheduler"), QStringLiteral("SetStatus")};
  QStringList admin;
  for (const QString& call : calls)
    if (kAdmin.contains(call.section(u' ', 0, 0))) admin.append(call);
  return admin;
}

bool FakeServiceLinks::Record(bool present, const QString& line) {
  QMutexLocker lock(&mutex_);
  calls_.append(line);
  if (!present) return false;
  const QString name = line.section(u' ', 0, 0);
  return !failing.contains(name);
}

SettingsSaveAnswer FakeServiceLinks::SaveSettings(const QString& name, const QByteArray& content) {
  QMutexLocker lock(&mutex_);
  if (!ap) return SettingsSaveAnswer::kFailed;
  if (settingsAnswer != SettingsSaveAnswer::kSaved) return settingsAnswer;
  // As the service: the program folder's file is replaced.
  if (!platform::ReplaceFileContents(platform::ProgramFolder() + "\\" + name.toStdString(), content.toStdString()))
    return SettingsSaveAnswer::kFailed;
  savedSettings[name] = content;
  return SettingsSaveAnswer::kSaved;
}

std::optional<long> FakeServiceLinks::GetSecurityStatus(long id) {
  if (!Scan("GetStatus " + QString::number(id))) return std::nullopt;
  QMutexLocker lock(&mutex_);
  auto found = securityStatus.find(id);
  return found == securityStatus.end() ? 0 : found->second;
}

bool FakeServiceLinks::SetSecurityStatus(long id, long status) {
  if (!Scan("SetStatus " + QString::number(id) + ' ' + QString::number(status))) return false;
  QMutexLocker lock(&mutex_);
  securityStatus[id] = status;
  return true;
}

ApStatusAnswer FakeServiceLinks::ReadApStatus() {
  if (!Ap("GetApStatus")) return {.answer = CallAnswer::kFailed};
  QMutexLocker lock(&mutex_);
  if (apReach != CallAnswer::kDone) return {.answer = apReach};
  return {.answer = CallAnswer::kDone, .status = apStatus};
}

CallAnswer FakeServiceLinks::SartAp() {
  if (!Ap("SartAp")) return CallAnswer::kFailed;
  QMutexLocker lock(&mutex_);
  if (apReach != CallAnswer::kDone) return apReach;
  apStatus = 1;
  return CallAnswer::kDone;
}

CallAnswer FakeServiceLinks::StopAp() {
  if (!Ap("StopAp")) return CallAnswer::kFailed;
  QMutexLocker lock(&mutex_);
  if (apReach != CallAnswer::kDone) return apReach;
  if (stopApAnswer == CallAnswer::kDone) apStatus = 0;
  return stopApAnswer;
}

std::optional<ThreatDetailsAnswer> FakeServiceLinks::QueryThreatDetails(long threatId) {
  if (!Ap("QueryThreatDetails " + QString::number(threatId))) return std::nullopt;
  QMutexLocker lock(&mutex_);
  auto found = threatDetails.find(threatId);
  if (found == threatDetails.end()) return ThreatDetailsAnswer{};
  return found->second;
}

std::optional<QStringList> FakeServiceLinks::GetQurantinedRecords() {
  if (!Ap("GetQurantinedRecords")) return std::nullopt;
  QMutexLocker lock(&mutex_);
  return quarantined;
}

std::optional<QuarantineRecordAnswer> FakeServiceLinks::GetFirstQurantineRecord() {
  if (!Ap("GetFirstQurantineRecord")) return std::nullopt;
  return QuarantineRecordAnswer{};
}

std::optional<QuarantineRecordAnswer> FakeServiceLinks::GetNextQurantineRecord(const QString& previousId) {
  if (!Ap("GetNextQurantineRecord " + previousId)) return std::nullopt;
  return QuarantineRecordAnswer{};
}

std::optional<QString> FakeServiceLinks::GetQurantineRecord(const QString& id) {
  if (!Ap("GetQurantineRecord " + id)) return std::nullopt;
  return QString();
}

std::optional<QString> FakeServiceLinks::QurantineFile(const QString& path) {
  if (!Ap("QurantineFile " + path)) return std::nullopt;
  return QStringLiteral("{00000000-0000-0000-0000-000000000001}");
}

std::optional<std::pair<QString, QString>> FakeServiceLinks::GetUpdateVersion() {
  if (!Update("GetUpdateVersion")) return std::nullopt;
  QMutexLocker lock(&mutex_);
  return std::make_pair(version, releaseDate);
}

std::optional<long> FakeServiceLinks::IsAutomaticUpdateRunning() {
  if (!Update("IsAutomaticUpdateRunning")) return std::nullopt;
  QMutexLocker lock(&mutex_);
  return automaticUpdateRunning;
}

std::optional<long> FakeServiceLinks::ApplyUpdate(const QString& path) {
  if (!Update("ApplyUpdate " + path)) return std::nullopt;
  return 1;
}

}  // namespace hwconsole::testing
