// The context-scan class on the session bus (name "HWGUI.HWContextScan", object
// /org/harrowind/HWContextScan, dbus/org.harrowind.IHWContextScan.xml): each
// StartContextScan(path) posts kContextScan with its own copy of the path to the main
// window and returns at once. The class is served before the window exists: a console
// that will have one keeps what is asked until then; one serving the class alone has none
// and drops it.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include "console/ConsoleEvents.h"

namespace hwconsole {

class ContextScanService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.harrowind.IHWContextScan")

 public:
  enum class EarlyRequests { kDropped, kHeld };

  explicit ContextScanService(EarlyRequests early = EarlyRequests::kDropped, QObject* parent = nullptr);
  ~ContextScanService() override;
  // Registers the object and takes the name; false when the bus refused either.
  bool Register(QDBusConnection connection = QDBusConnection::sessionBus());
  // Posts what was held, in the order asked.
  void SetMainWindow(QObject* window);

 public slots:
  Q_SCRIPTABLE void StartContextScan(const QString& path);

 private:
  Target mainWindow_;
  EarlyRequests early_;
  bool windowSet_ = false;
  QStringList held_;
  QDBusConnection connection_;
  bool registered_ = false;
};

}  // namespace hwconsole
