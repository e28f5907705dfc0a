#include "console/DbusServiceLinks.h"

#include <QDBusArgument>

#include "console/ConsoleLimits.h"
#include "platform/debug_output.h"

namespace hwconsole {

namespace {

constexpr const char* kScanService = "org.harrowind.HarrowindScanSvc";
constexpr const char* kApService = "org.harrowind.HarrowindAPSvc";

// The objects the console calls.
const BusObject kScanControl{kScanService, "/org/harrowind/HwScanControl", "org.harrowind.IHwScanControl"};
const BusObject kSecurityOption{kScanService, "/org/harrowind/HwSecurityOption", "org.harrowind.IHwSecurityOption"};
const BusObject kApControl{kApService, "/org/harrowind/HwApControl", "org.harrowind.IHwApControl"};
const BusObject kQuarantineControl{kApService, "/org/harrowind/HwQuarantineControl",
                                   "org.harrowind.IHwQuarantineControl"};
const BusObject kUpdateControl{kApService, "/org/harrowind/HwUpdateControl", "org.harrowind.IHwUpdateControl"};
const BusObject kSettings{kApService, "/org/harrowind/HwSettings", "org.harrowind.IHwSettings"};

}  // namespace

DbusServiceLinks::DbusServiceLinks(QDBusConnection connection, QObject* parent)
    : ServiceLinks(parent), connection_(std::move(connection)) {
  Subscribe(kScanControl, "CurrentScanItem", SLOT(OnCurrentScanItem(int, QString)));
  Subscribe(kScanControl, "ThreatDetected", SLOT(OnScanThreatDetected(QString, QString, QString, int, int, int)));
  Subscribe(kScanControl, "CleanerResultsReady", SLOT(OnCleanerResultsReady(QString)));
  Subscribe(kScanControl, "ScannerResultsReady", SLOT(OnScannerResultsReady(QString)));
  Subscribe(kScanControl, "StartScheduledScan", SLOT(OnStartScheduledScan()));
  Subscribe(kScanControl, "CurrentClean", SLOT(OnCurrentClean(QString)));
  Subscribe(kScanControl, "QurantinedItem", SLOT(OnQurantinedItem(QString)));
  Subscribe(kUpdateControl, "ThreatDefDownload", SLOT(OnThreatDefDownload(QString, int, int, int)));
  Subscribe(kUpdateControl, "UpdateLogGenerated", SLOT(OnUpdateLogGenerated(QString)));
  Subscribe(kUpdateControl, "AutomaticUpdateStarted", SLOT(OnAutomaticUpdateStarted()));
  Subscribe(kUpdateControl, "AutomaticUpdateCompleted", SLOT(OnAutomaticUpdateCompleted()));
  Subscribe(kUpdateControl, "ManualUpdateCompleted", SLOT(OnManualUpdateCompleted()));
  Subscribe(kApControl, "ThreatDetected", SLOT(OnApThreatDetected(int, QString, QString, QString, QString, int)));
}

void DbusServiceLinks::Subscribe(const BusObject& object, const char* signal, const char* slot) {
  if (!connection_.connect(QString::fromLatin1(object.service), QString::fromLatin1(object.path),
                           QString::fromLatin1(object.interface), QString::fromLatin1(signal), this, slot)) {
    platform::OutputDebugString(std::string("Cannot follow the signal ") + signal + " of " + object.path);
  }
}

std::optional<QDBusMessage> DbusServiceLinks::Call(const BusObject& object, const char* method,
                                                   const QVariantList& arguments) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(object.service), QString::fromLatin1(object.path),
                                     QString::fromLatin1(object.interface), QString::fromLatin1(method));
  call.setArguments(arguments);
  const QDBusMessage reply = connection_.call(call, QDBus::Block, kServiceCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    platform::OutputDebugString(std::string(method) + " failed: " + reply.errorName().toStdString() + " " +
                                reply.errorMessage().toStdString());
    return std::nullopt;
  }
  return reply;
}

namespace {

// The reply's argument at index as T, or nothing when it is missing or of another type.
template <typename T>
std::optional<T> Out(const std::optional<QDBusMessage>& reply, int index) {
  if (!reply || reply->arguments().size() <= index) return std::nullopt;
  const QVariant value = reply->arguments().at(index);
  if (!value.canConvert<T>()) return std::nullopt;
  return value.value<T>();
}

std::optional<long> OutLong(const std::optional<QDBusMessage>& reply, int index) {
  if (!reply || reply->arguments().size() <= index) return std::nullopt;
  const QVariant value = reply->arguments().at(index);
  if (value.metaType() != QMetaType::fromType<int>()) return std::nullopt;
  return value.toInt();
}

std::optional<QString> OutText(const std::optional<QDBusMessage>& reply, int index) {
  if (!reply || reply->arguments().size() <= index) return std::nullopt;
  const QVariant value = reply->arguments().at(index);
  if (value.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
  return value.toString();
}

}  // namespace

bool DbusServiceLinks::HasOwner(const char* service) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  call.setArguments({QString::fromLatin1(service)});
  const QDBusMessage reply = connection_.call(call, QDBus::Block, kServiceCallTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().at(0).toBool();
}

bool DbusServiceLinks::HasScan() const { return HasOwner(kScanService); }
bool DbusServiceLinks::HasAp() const { return HasOwner(kApService); }
bool DbusServiceLinks::HasUpdate() const { return HasOwner(kApService); }

bool DbusServiceLinks::DoCustomScan() { return Call(kScanControl, "DoCustomScan").has_value(); }
bool DbusServiceLinks::DoQuickScan() { return Call(kScanControl, "DoQuickScan").has_value(); }
bool DbusServiceLinks::DoDeepScan() { return Call(kScanControl, "DoDeepScan").has_value(); }
bool DbusServiceLinks::StopScan() { return Call(kScanControl, "StopScan").has_value(); }
bool DbusServiceLinks::PauseScan() { return Call(kScanControl, "PauseScan").has_value(); }
bool DbusServiceLinks::ResumeScan() { return Call(kScanControl, "ResumeScan").has_value(); }
bool DbusServiceLinks::RunCleanner(const QString& cleanXml) {
  return Call(kScanControl, "RunCleanner", {cleanXml}).has_value();
}
bool DbusServiceLinks::CancelClean() { return Call(kScanControl, "CancelClean").has_value(); }
bool DbusServiceLinks::StopScannerWithoutClean() { return Call(kScanControl, "StopScannerWithoutClean").has_value(); }
bool DbusServiceLinks::EnableScheduler() { return Call(kScanControl, "EnableScheduler").has_value(); }
bool DbusServiceLinks::DisableScheduler() { return Call(kScanControl, "DisableScheduler").has_value(); }
bool DbusServiceLinks::RunContextScanner(const QString& path) {
  return Call(kScanControl, "RunContextScanner", {path}).has_value();
}

std::optional<uint32_t> DbusServiceLinks::ScanServerPid() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"),
                                     QStringLiteral("GetConnectionUnixProcessID"));
  call.setArguments({QString::fromLatin1(kScanService)});
  const QDBusMessage reply = connection_.call(call, QDBus::Block, kServiceCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  bool ok = false;
  const uint pid = reply.arguments().at(0).toUInt(&ok);
  if (!ok || pid == 0) return std::nullopt;
  return pid;
}

std::optional<long> DbusServiceLinks::GetSecurityStatus(long id) {
  return OutLong(Call(kSecurityOption, "GetStatus", {static_cast<int>(id)}), 0);
}
bool DbusServiceLinks::SetSecurityStatus(long id, long status) {
  return Call(kSecurityOption, "SetStatus", {static_cast<int>(id), static_cast<int>(status)}).has_value();
}

std::optional<long> DbusServiceLinks::GetApStatus() { return OutLong(Call(kApControl, "GetApStatus"), 0); }
std::optional<long> DbusServiceLinks::SartAp() { return OutLong(Call(kApControl, "SartAp"), 0); }
bool DbusServiceLinks::StopAp() { return Call(kApControl, "StopAp").has_value(); }
bool DbusServiceLinks::AllowPids(const std::vector<int32_t>& pids) {
  QDBusArgument list;
  list.beginArray(QMetaType::fromType<int>());
  for (int32_t pid : pids) list << static_cast<int>(pid);
  list.endArray();
  return Call(kApControl, "AllowPids", {QVariant::fromValue(list)}).has_value();
}
bool DbusServiceLinks::ApplyApSettings() { return Call(kApControl, "ApplySettings").has_value(); }

SettingsSaveAnswer DbusServiceLinks::SaveSettings(const QString& name, const QByteArray& content) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kSettings.service), QString::fromLatin1(kSettings.path),
                                     QString::fromLatin1(kSettings.interface), QStringLiteral("SaveSettings"));
  call.setArguments({name, content});
  // The service may ask the user to authenticate first.
  const QDBusMessage reply = connection_.call(call, QDBus::Block, kAuthorisedCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return SettingsSaveAnswer::kSaved;
  platform::OutputDebugString("SaveSettings " + name.toStdString() + " failed: " + reply.errorName().toStdString() +
                              " " + reply.errorMessage().toStdString());
  return reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied") ? SettingsSaveAnswer::kRefused
                                                                                        : SettingsSaveAnswer::kFailed;
}
std::optional<ThreatDetailsAnswer> DbusServiceLinks::QueryThreatDetails(long threatId) {
  const auto reply = Call(kApControl, "QueryThreatDetails", {static_cast<int>(threatId)});
  const auto description = OutText(reply, 0), advice = OutText(reply, 1), definitions = OutText(reply, 2);
  if (!description || !advice || !definitions) return std::nullopt;
  return ThreatDetailsAnswer{*description, *advice, *definitions};
}

std::optional<QStringList> DbusServiceLinks::GetQurantinedRecords() {
  return Out<QStringList>(Call(kQuarantineControl, "GetQurantinedRecords"), 0);
}
bool DbusServiceLinks::UnQuarantine(const QString& id) {
  return Call(kQuarantineControl, "UnQuarantine", {id}).has_value();
}
bool DbusServiceLinks::DeleteQurantineThreat(const QString& id) {
  return Call(kQuarantineControl, "DeleteQurantineThreat", {id}).has_value();
}
std::optional<QuarantineRecordAnswer> DbusServiceLinks::GetFirstQurantineRecord() {
  const auto reply = Call(kQuarantineControl, "GetFirstQurantineRecord");
  const auto id = OutText(reply, 0), record = OutText(reply, 1);
  if (!id || !record) return std::nullopt;
  return QuarantineRecordAnswer{*id, *record};
}
std::optional<QuarantineRecordAnswer> DbusServiceLinks::GetNextQurantineRecord(const QString& previousId) {
  const auto reply = Call(kQuarantineControl, "GetNextQurantineRecord", {previousId});
  const auto id = OutText(reply, 0), record = OutText(reply, 1);
  if (!id || !record) return std::nullopt;
  return QuarantineRecordAnswer{*id, *record};
}
std::optional<QString> DbusServiceLinks::GetQurantineRecord(const QString& id) {
  return OutText(Call(kQuarantineControl, "GetQurantineRecord", {id}), 0);
}
std::optional<QString> DbusServiceLinks::QurantineFile(const QString& path) {
  return OutText(Call(kQuarantineControl, "QurantineFile", {path}), 0);
}
bool DbusServiceLinks::DeleteQuarantine(long age) {
  return Call(kQuarantineControl, "DeleteQuarantine", {static_cast<int>(age)}).has_value();
}

std::optional<std::pair<QString, QString>> DbusServiceLinks::GetUpdateVersion() {
  const auto reply = Call(kUpdateControl, "GetUpdateVersion");
  const auto version = OutText(reply, 0), date = OutText(reply, 1);
  if (!version || !date) return std::nullopt;
  return std::make_pair(*version, *date);
}
bool DbusServiceLinks::StartUpdate() { return Call(kUpdateControl, "Start").has_value(); }
bool DbusServiceLinks::StopUpdate() { return Call(kUpdateControl, "Stop").has_value(); }
bool DbusServiceLinks::SetScanRunning(long running) {
  return Call(kUpdateControl, "SetScanRunning", {static_cast<int>(running)}).has_value();
}
std::optional<long> DbusServiceLinks::IsAutomaticUpdateRunning() {
  return OutLong(Call(kUpdateControl, "IsAutomaticUpdateRunning"), 0);
}
bool DbusServiceLinks::ApplyUpdateSettings() { return Call(kUpdateControl, "ApplySettings").has_value(); }
std::optional<long> DbusServiceLinks::ApplyUpdate(const QString& path) {
  return OutLong(Call(kUpdateControl, "ApplyUpdate", {path}), 0);
}

void DbusServiceLinks::OnCurrentScanItem(int state, const QString& item) { emit CurrentScanItem(state, item); }
void DbusServiceLinks::OnScanThreatDetected(const QString& name, const QString& object, const QString& category, int id,
                                            int risk, int advise) {
  emit ScanThreatDetected(
      {.name = name, .object = object, .category = category, .threatId = id, .riskLevel = risk, .adviseType = advise});
}
void DbusServiceLinks::OnCleanerResultsReady(const QString& xml) { emit CleanerResultsReady(xml); }
void DbusServiceLinks::OnScannerResultsReady(const QString& xml) { emit ScannerResultsReady(xml); }
void DbusServiceLinks::OnStartScheduledScan() { emit StartScheduledScan(); }
void DbusServiceLinks::OnCurrentClean(const QString& item) { emit CurrentClean(item); }
void DbusServiceLinks::OnQurantinedItem(const QString& item) { emit QurantinedItem(item); }
void DbusServiceLinks::OnThreatDefDownload(const QString& version, int status, int toDownload, int downloaded) {
  emit ThreatDefDownload(version, status, toDownload, downloaded);
}
void DbusServiceLinks::OnUpdateLogGenerated(const QString& fileName) { emit UpdateLogGenerated(fileName); }
void DbusServiceLinks::OnAutomaticUpdateStarted() { emit AutomaticUpdateStarted(); }
void DbusServiceLinks::OnAutomaticUpdateCompleted() { emit AutomaticUpdateCompleted(); }
void DbusServiceLinks::OnManualUpdateCompleted() { emit ManualUpdateCompleted(); }
void DbusServiceLinks::OnApThreatDetected(int id, const QString& quarantineId, const QString& name,
                                          const QString& category, const QString& object, int level) {
  emit ApThreatDetected({.name = name, .category = category, .object = object, .level = level, .threatId = id},
                        quarantineId);
}

}  // namespace hwconsole
