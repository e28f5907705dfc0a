#include "console/DbusServiceLinks.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

// Generated from the services' interface files (console/CMakeLists.txt).
#include "ApControlProxy.h"
#include "ScanControlProxy.h"
#include "SecurityOptionProxy.h"
#include "SettingsProxy.h"
#include "UpdateControlProxy.h"
#include "platform/debug_output.h"

namespace hwconsole {

namespace {

constexpr const char* kScanService = "org.harrowind.HarrowindScanSvc";
constexpr const char* kApService = "org.harrowind.HarrowindAPSvc";
constexpr const char* kBusService = "org.freedesktop.DBus";

template <typename Proxy>
std::unique_ptr<Proxy> MakeProxy(const char* service, const char* path, const QDBusConnection& connection,
                                 int timeoutMs) {
  auto proxy = std::make_unique<Proxy>(QString::fromLatin1(service), QString::fromLatin1(path), connection);
  proxy->setTimeout(timeoutMs);
  return proxy;
}

bool IsNoAnswer(const QString& error) {
  return error == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
         error == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
         error == QStringLiteral("org.freedesktop.DBus.Error.TimedOut");
}

QDBusPendingCall CallBus(const QDBusConnection& connection, const char* method, const QString& name, int timeoutMs) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
  call.setArguments({name});
  return connection.asyncCall(call, timeoutMs);
}

}  // namespace

DbusServiceLinks::DbusServiceLinks(QDBusConnection connection, QObject* parent, int timeoutMs)
    : ServiceLinks(parent),
      connection_(std::move(connection)),
      timeoutMs_(timeoutMs),
      scan_(MakeProxy<OrgHarrowindIHwScanControlInterface>(kScanService, "/org/harrowind/HwScanControl", connection_,
                                                           timeoutMs)),
      securityOption_(MakeProxy<OrgHarrowindIHwSecurityOptionInterface>(kScanService, "/org/harrowind/HwSecurityOption",
                                                                        connection_, timeoutMs)),
      ap_(MakeProxy<OrgHarrowindIHwApControlInterface>(kApService, "/org/harrowind/HwApControl", connection_,
                                                       timeoutMs)),
      quarantine_(MakeProxy<OrgHarrowindIHwQuarantineControlInterface>(kApService, "/org/harrowind/HwQuarantineControl",
                                                                       connection_, timeoutMs)),
      update_(MakeProxy<OrgHarrowindIHwUpdateControlInterface>(kApService, "/org/harrowind/HwUpdateControl",
                                                               connection_, timeoutMs)),
      // The service may ask the user to authenticate first.
      settings_(MakeProxy<OrgHarrowindIHwSettingsInterface>(kApService, "/org/harrowind/HwSettings", connection_,
                                                            std::max(timeoutMs, kAuthorisedCallTimeoutMs))) {
  FollowSignals();
}

DbusServiceLinks::~DbusServiceLinks() = default;

void DbusServiceLinks::FollowSignals() {
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::CurrentScanItem, this,
          [this](int state, const QString& item) { emit CurrentScanItem(state, item); });
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::ThreatDetected, this,
          [this](const QString& name, const QString& object, const QString& category, int id, int risk, int advise) {
            emit ScanThreatDetected({.name = name,
                                     .object = object,
                                     .category = category,
                                     .threatId = id,
                                     .riskLevel = risk,
                                     .adviseType = advise});
          });
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::CleanerResultsReady, this,
          &DbusServiceLinks::CleanerResultsReady);
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::ScannerResultsReady, this,
          &DbusServiceLinks::ScannerResultsReady);
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::StartScheduledScan, this,
          &DbusServiceLinks::StartScheduledScan);
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::CurrentClean, this, &DbusServiceLinks::CurrentClean);
  connect(scan_.get(), &OrgHarrowindIHwScanControlInterface::QurantinedItem, this, &DbusServiceLinks::QurantinedItem);
  connect(update_.get(), &OrgHarrowindIHwUpdateControlInterface::ThreatDefDownload, this,
          [this](const QString& version, int status, int toDownload, int downloaded) {
            emit ThreatDefDownload(version, status, toDownload, downloaded);
          });
  connect(update_.get(), &OrgHarrowindIHwUpdateControlInterface::UpdateLogGenerated, this,
          &DbusServiceLinks::UpdateLogGenerated);
  connect(update_.get(), &OrgHarrowindIHwUpdateControlInterface::AutomaticUpdateStarted, this,
          &DbusServiceLinks::AutomaticUpdateStarted);
  connect(update_.get(), &OrgHarrowindIHwUpdateControlInterface::AutomaticUpdateCompleted, this,
          &DbusServiceLinks::AutomaticUpdateCompleted);
  connect(update_.get(), &OrgHarrowindIHwUpdateControlInterface::ManualUpdateCompleted, this,
          &DbusServiceLinks::ManualUpdateCompleted);
  connect(update_.get(), &OrgHarrowindIHwUpdateControlInterface::UpdateFailed, this, &DbusServiceLinks::UpdateFailed);
  connect(ap_.get(), &OrgHarrowindIHwApControlInterface::ThreatDetected, this,
          [this](int id, const QString& quarantineId, const QString& name, const QString& category,
                 const QString& object, int level) {
            emit ApThreatDetected(
                {.name = name, .category = category, .object = object, .level = level, .threatId = id}, quarantineId);
          });
}

CallAnswer DbusServiceLinks::Await(QDBusPendingCall& call, const char* service, const char* method) const {
  const QCoreApplication* application = QCoreApplication::instance();
  if (!call.isFinished()) {
    if (application != nullptr && QThread::currentThread() == application->thread()) {
      // The window's thread: its loop runs on (paints, timers, posted events) while the
      // call is out; a service slow to answer is said to be not responding at once.
      QDBusPendingCallWatcher watcher(call);
      QEventLoop loop;
      QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
      QTimer slow;
      slow.setSingleShot(true);
      QObject::connect(&slow, &QTimer::timeout, this,
                       [this, service] { emit const_cast<DbusServiceLinks*>(this)->Answering(service, false); });
      slow.start(kSlowAnswerMs);
      if (!watcher.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
      call.waitForFinished();
    }
  }
  auto* self = const_cast<DbusServiceLinks*>(this);
  if (!call.isError()) {
    emit self->Answering(service, true);
    return CallAnswer::kDone;
  }
  const QDBusError error = call.error();
  platform::OutputDebugString(std::string(method) + " failed: " + error.name().toStdString() + " " +
                              error.message().toStdString());
  if (IsNoAnswer(error.name())) {
    emit self->Answering(service, false);
    return CallAnswer::kNoAnswer;
  }
  emit self->Answering(service, true);
  if (error.type() == QDBusError::AccessDenied) return CallAnswer::kRefused;
  return CallAnswer::kFailed;
}

namespace {

// The reply's first value, or nothing when the call did not succeed.
template <typename T, typename... Rest>
std::optional<T> First(CallAnswer answer, const QDBusPendingReply<T, Rest...>& reply) {
  if (answer != CallAnswer::kDone || !reply.isValid()) return std::nullopt;
  return reply.template argumentAt<0>();
}

}  // namespace

bool DbusServiceLinks::HasOwner(const char* service) const {
  QDBusPendingReply<bool> reply = CallBus(connection_, "NameHasOwner", QString::fromLatin1(service), timeoutMs_);
  return First(Await(reply, kBusService, "NameHasOwner"), reply).value_or(false);
}

bool DbusServiceLinks::HasScan() const { return HasOwner(kScanService); }
bool DbusServiceLinks::HasAp() const { return HasOwner(kApService); }
bool DbusServiceLinks::HasUpdate() const { return HasOwner(kApService); }

#define HW_SCAN_CALL(method, ...)                      \
  QDBusPendingCall reply = scan_->method(__VA_ARGS__); \
  return Await(reply, kScanService, #method) == CallAnswer::kDone

bool DbusServiceLinks::DoCustomScan(int areas, const QStringList& folders) {
  HW_SCAN_CALL(DoCustomScan, areas, folders);
}
bool DbusServiceLinks::DoQuickScan() { HW_SCAN_CALL(DoQuickScan); }
bool DbusServiceLinks::DoDeepScan() { HW_SCAN_CALL(DoDeepScan); }
bool DbusServiceLinks::StopScan() { HW_SCAN_CALL(StopScan); }
bool DbusServiceLinks::PauseScan() { HW_SCAN_CALL(PauseScan); }
bool DbusServiceLinks::ResumeScan() { HW_SCAN_CALL(ResumeScan); }
bool DbusServiceLinks::RunCleanner(const QString& cleanXml) { HW_SCAN_CALL(RunCleanner, cleanXml); }
bool DbusServiceLinks::CancelClean() { HW_SCAN_CALL(CancelClean); }
bool DbusServiceLinks::StopScannerWithoutClean() { HW_SCAN_CALL(StopScannerWithoutClean); }
bool DbusServiceLinks::EnableScheduler() { HW_SCAN_CALL(EnableScheduler); }
bool DbusServiceLinks::DisableScheduler() { HW_SCAN_CALL(DisableScheduler); }
bool DbusServiceLinks::RunContextScanner(const QString& path) { HW_SCAN_CALL(RunContextScanner, path); }

#undef HW_SCAN_CALL

std::optional<long> DbusServiceLinks::GetSecurityStatus(long id) {
  auto reply = securityOption_->GetStatus(static_cast<int>(id));
  return First(Await(reply, kScanService, "GetStatus"), reply);
}
bool DbusServiceLinks::SetSecurityStatus(long id, long status) {
  QDBusPendingCall reply = securityOption_->SetStatus(static_cast<int>(id), static_cast<int>(status));
  return Await(reply, kScanService, "SetStatus") == CallAnswer::kDone;
}

ApStatusAnswer DbusServiceLinks::ReadApStatus() {
  auto reply = ap_->GetApStatus();
  const CallAnswer answer = Await(reply, kApService, "GetApStatus");
  if (answer != CallAnswer::kDone) return {.answer = answer};
  if (!reply.isValid()) return {.answer = CallAnswer::kFailed};
  return {.answer = CallAnswer::kDone, .status = reply.argumentAt<0>()};
}
CallAnswer DbusServiceLinks::SartAp() {
  auto reply = ap_->SartAp();
  const CallAnswer answer = Await(reply, kApService, "SartAp");
  if (answer == CallAnswer::kDone && !reply.isValid()) return CallAnswer::kFailed;
  return answer;
}
CallAnswer DbusServiceLinks::StopAp() {
  QDBusPendingCall reply = ap_->StopAp();
  return Await(reply, kApService, "StopAp");
}
bool DbusServiceLinks::ApplyApSettings() {
  QDBusPendingCall reply = ap_->ApplySettings();
  return Await(reply, kApService, "ApplySettings") == CallAnswer::kDone;
}

SettingsSaveAnswer DbusServiceLinks::SaveSettings(const QString& name, const QByteArray& content) {
  QDBusPendingCall reply = settings_->SaveSettings(name, content);
  switch (Await(reply, kApService, "SaveSettings")) {
    case CallAnswer::kDone: return SettingsSaveAnswer::kSaved;
    case CallAnswer::kRefused: return SettingsSaveAnswer::kRefused;
    default: return SettingsSaveAnswer::kFailed;
  }
}
std::optional<ThreatDetailsAnswer> DbusServiceLinks::QueryThreatDetails(long threatId) {
  auto reply = ap_->QueryThreatDetails(static_cast<int>(threatId));
  if (Await(reply, kApService, "QueryThreatDetails") != CallAnswer::kDone || !reply.isValid()) return std::nullopt;
  return ThreatDetailsAnswer{reply.argumentAt<0>(), reply.argumentAt<1>(), reply.argumentAt<2>()};
}

std::optional<QStringList> DbusServiceLinks::GetQurantinedRecords() {
  auto reply = quarantine_->GetQurantinedRecords();
  return First(Await(reply, kApService, "GetQurantinedRecords"), reply);
}
bool DbusServiceLinks::UnQuarantine(const QString& id) {
  QDBusPendingCall reply = quarantine_->UnQuarantine(id);
  return Await(reply, kApService, "UnQuarantine") == CallAnswer::kDone;
}
bool DbusServiceLinks::DeleteQurantineThreat(const QString& id) {
  QDBusPendingCall reply = quarantine_->DeleteQurantineThreat(id);
  return Await(reply, kApService, "DeleteQurantineThreat") == CallAnswer::kDone;
}
std::optional<QuarantineRecordAnswer> DbusServiceLinks::GetFirstQurantineRecord() {
  auto reply = quarantine_->GetFirstQurantineRecord();
  if (Await(reply, kApService, "GetFirstQurantineRecord") != CallAnswer::kDone || !reply.isValid()) {
    return std::nullopt;
  }
  return QuarantineRecordAnswer{reply.argumentAt<0>(), reply.argumentAt<1>()};
}
std::optional<QuarantineRecordAnswer> DbusServiceLinks::GetNextQurantineRecord(const QString& previousId) {
  auto reply = quarantine_->GetNextQurantineRecord(previousId);
  if (Await(reply, kApService, "GetNextQurantineRecord") != CallAnswer::kDone || !reply.isValid()) {
    return std::nullopt;
  }
  return QuarantineRecordAnswer{reply.argumentAt<0>(), reply.argumentAt<1>()};
}
std::optional<QString> DbusServiceLinks::GetQurantineRecord(const QString& id) {
  auto reply = quarantine_->GetQurantineRecord(id);
  return First(Await(reply, kApService, "GetQurantineRecord"), reply);
}
std::optional<QString> DbusServiceLinks::QurantineFile(const QString& path) {
  auto reply = quarantine_->QurantineFile(path);
  return First(Await(reply, kApService, "QurantineFile"), reply);
}
bool DbusServiceLinks::DeleteQuarantine(long age) {
  QDBusPendingCall reply = quarantine_->DeleteQuarantine(static_cast<int>(age));
  return Await(reply, kApService, "DeleteQuarantine") == CallAnswer::kDone;
}

std::optional<std::pair<QString, QString>> DbusServiceLinks::GetUpdateVersion() {
  auto reply = update_->GetUpdateVersion();
  if (Await(reply, kApService, "GetUpdateVersion") != CallAnswer::kDone || !reply.isValid()) return std::nullopt;
  return std::make_pair(reply.argumentAt<0>(), reply.argumentAt<1>());
}
bool DbusServiceLinks::StartUpdate() {
  QDBusPendingCall reply = update_->Start();
  return Await(reply, kApService, "Start") == CallAnswer::kDone;
}
bool DbusServiceLinks::StopUpdate() {
  QDBusPendingCall reply = update_->Stop();
  return Await(reply, kApService, "Stop") == CallAnswer::kDone;
}
std::optional<long> DbusServiceLinks::IsAutomaticUpdateRunning() {
  auto reply = update_->IsAutomaticUpdateRunning();
  return First(Await(reply, kApService, "IsAutomaticUpdateRunning"), reply);
}
bool DbusServiceLinks::ApplyUpdateSettings() {
  QDBusPendingCall reply = update_->ApplySettings();
  return Await(reply, kApService, "ApplySettings") == CallAnswer::kDone;
}
std::optional<long> DbusServiceLinks::ApplyUpdate(const QString& path) {
  auto reply = update_->ApplyUpdate(path);
  return First(Await(reply, kApService, "ApplyUpdate"), reply);
}

}  // namespace hwconsole
