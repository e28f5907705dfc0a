#include "console/settings/SettingsLogo.h"

#include <QLayout>
#include <QWidget>

#include "console/Heading.h"

namespace hwconsole {

QPixmap LoadSettingsLogo() { return HeadingLogo(); }

void LeaveRoomForLogo(QWidget& window) {
  if (QLayout* layout = window.layout()) {
    QMargins margins = layout->contentsMargins();
    margins.setTop(kLogoLineY + 5);
    layout->setContentsMargins(margins);
  }
}

void PaintSettingsLogo(QWidget& window, const QPixmap& logo, int x, const QColor& line) {
  PaintHeading(window, logo, kLogoLineY, line, x);
}

}  // namespace hwconsole
