// The Tray port: the notification-area icon, its tip, its balloons and its menu. Icons are
// named by the console's icon numbers; the real port draws them. Clicks on the icon reach
// the owner as kTrayNotify events whose wParam is the mouse message.
#pragma once

#include <QPoint>
#include <QString>

class QMenu;
class QObject;

namespace hwconsole {

// Icon numbers.
enum TrayIcon : int {
  kIconProtected = 128,    // protection runs
  kIconUpdate = 174,       // an update balloon
  kIconUnprotected = 175,  // protection stopped
  kIconScan = 176,         // a scan balloon
  kIconUnknown = 177,      // the protection's state is not known (refused, or never given): neither on nor off
};

// The mouse messages a kTrayNotify event carries in wParam.
enum TrayClick : long { kTrayDoubleClick = 0x0203, kTrayRightClick = 0x0204 };

struct TrayBalloon {
  QString title;
  QString text;
  int timeoutMs = 10000;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether a tray host is there to show the icon.
  virtual bool Available() const = 0;
  // Adds the icon; clicks are posted to owner from then on.
  virtual void Add(QObject* owner, int icon, const QString& tip) = 0;
  // Changes the icon and tip, and shows the balloon when one is given.
  virtual void Modify(int icon, const QString& tip, const TrayBalloon* balloon) = 0;
  virtual void Remove() = 0;
  // Pops the menu up at a screen point and returns when it closed (the chosen action has
  // been triggered by then).
  virtual void PopUp(QMenu& menu, const QPoint& at) = 0;
};

}  // namespace hwconsole
