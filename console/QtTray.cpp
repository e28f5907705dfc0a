#include "console/QtTray.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "console/ConsoleEvents.h"

namespace hwconsole {

QIcon ConsoleIcon(int icon) {
  QColor colour(0x1f, 0x7a, 0x3a);  // protected: green
  if (icon == kIconUnprotected) colour = QColor(0xb0, 0x2a, 0x2a);
  if (icon == kIconUpdate) colour = QColor(0x1f, 0x5a, 0xa8);
  if (icon == kIconScan) colour = QColor(0xc8, 0x8a, 0x10);
  if (icon == kIconUnknown) colour = QColor(0x80, 0x80, 0x80);
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  shield.moveTo(16, 2);
  shield.lineTo(29, 7);
  shield.cubicTo(29, 20, 22, 27, 16, 30);
  shield.cubicTo(10, 27, 3, 20, 3, 7);
  shield.closeSubpath();
  painter.fillPath(shield, colour);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawText(QRect(0, 4, 32, 24), Qt::AlignCenter, QStringLiteral("H"));
  return QIcon(pixmap);
}

QtTray::QtTray() {
  QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) PostTo(Target(owner_), kTrayNotify, kTrayDoubleClick);
    if (reason == QSystemTrayIcon::Context) PostTo(Target(owner_), kTrayNotify, kTrayRightClick);
  });
}

QtTray::~QtTray() { icon_.hide(); }

bool QtTray::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::Add(QObject* owner, int icon, const QString& tip) {
  owner_ = owner;
  icon_.setIcon(ConsoleIcon(icon));
  icon_.setToolTip(tip);
  icon_.show();
}

void QtTray::Modify(int icon, const QString& tip, const TrayBalloon* balloon) {
  icon_.setIcon(ConsoleIcon(icon));
  icon_.setToolTip(tip);
  if (balloon) icon_.showMessage(balloon->title, balloon->text, ConsoleIcon(icon), balloon->timeoutMs);
}

void QtTray::Remove() { icon_.hide(); }

void QtTray::PopUp(QMenu& menu, const QPoint& at) { menu.exec(at); }

}  // namespace hwconsole
