#include "console/ContextScanService.h"

#include <QDBusConnectionInterface>

#include <utility>

#include "console/ConsoleLimits.h"
#include "platform/debug_output.h"

namespace hwconsole {

namespace {

constexpr const char* kBusName = "HWGUI.HWContextScan";
constexpr const char* kPath = "/org/harrowind/HWContextScan";

}  // namespace

ContextScanService::ContextScanService(EarlyRequests early, QObject* parent)
    : QObject(parent), early_(early), connection_(QStringLiteral("hwgui-unconnected")) {}

ContextScanService::~ContextScanService() {
  if (!registered_) return;
  connection_.unregisterObject(QString::fromLatin1(kPath));
  connection_.unregisterService(QString::fromLatin1(kBusName));
}

bool ContextScanService::Register(QDBusConnection connection) {
  connection_ = std::move(connection);
  if (!connection_.isConnected()) return false;
  if (!connection_.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots)) {
    return false;
  }
  registered_ = true;
  return connection_.registerService(QString::fromLatin1(kBusName));
}

void ContextScanService::SetMainWindow(QObject* window) {
  mainWindow_ = window;
  windowSet_ = true;
  for (const QString& path : std::exchange(held_, {})) PostTo(mainWindow_, kContextScan, 0, path);
}

void ContextScanService::StartContextScan(const QString& path) {
  if (windowSet_ || early_ == EarlyRequests::kDropped) {
    PostTo(mainWindow_, kContextScan, 0, path);
    return;
  }
  // Only the caller's own session asks; the bound keeps a flood from growing the console.
  if (held_.size() >= kMaxHeldContextScans) {
    platform::OutputDebugString("A context scan asked while the console starts was dropped: too many are waiting");
    return;
  }
  held_.append(path);
}

}  // namespace hwconsole
