#include "console/ContextScanService.h"

#include <QDBusConnectionInterface>

namespace hwconsole {

namespace {

constexpr const char* kBusName = "HWGUI.HWContextScan";
constexpr const char* kPath = "/org/harrowind/HWContextScan";

}  // namespace

ContextScanService::ContextScanService(QObject* parent)
    : QObject(parent), connection_(QStringLiteral("hwgui-unconnected")) {}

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

void ContextScanService::StartContextScan(const QString& path) { PostTo(mainWindow_, kContextScan, 0, path); }

}  // namespace hwconsole
