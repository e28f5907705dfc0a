// The context-scan class on the session bus (name "HWGUI.HWContextScan", object
// /org/harrowind/HWContextScan, dbus/org.harrowind.IHWContextScan.xml): each
// StartContextScan(path) posts kContextScan with its own copy of the path to the main
// window, when there is one, and returns at once.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "console/ConsoleEvents.h"

namespace hwconsole {

class ContextScanService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.harrowind.IHWContextScan")

 public:
  explicit ContextScanService(QObject* parent = nullptr);
  ~ContextScanService() override;
  // Registers the object and takes the name; false when the bus refused either.
  bool Register(QDBusConnection connection = QDBusConnection::sessionBus());
  void SetMainWindow(QObject* window) { mainWindow_ = window; }

 public slots:
  Q_SCRIPTABLE void StartContextScan(const QString& path);

 private:
  Target mainWindow_;
  QDBusConnection connection_;
  bool registered_ = false;
};

}  // namespace hwconsole
