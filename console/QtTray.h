// The real tray: a QSystemTrayIcon with the console's icons drawn in code.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>

#include "console/Tray.h"

namespace hwconsole {

class QtTray : public Tray {
 public:
  QtTray();
  ~QtTray() override;
  bool Available() const override;
  void Add(QObject* owner, int icon, const QString& tip) override;
  void Modify(int icon, const QString& tip, const TrayBalloon* balloon) override;
  void Remove() override;
  void PopUp(QMenu& menu, const QPoint& at) override;

 private:
  QSystemTrayIcon icon_;
  QPointer<QObject> owner_;
};

// The console's icon of that number (a shield; its colour tells the state).
QIcon ConsoleIcon(int icon);

}  // namespace hwconsole
