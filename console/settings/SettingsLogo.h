// The common look of the settings windows: the logo "PNG\admin_setting_logo.png" of the
// program folder at (x, 1) and a 1-pixel line across the window at y = 43.
#pragma once

#include <QColor>
#include <QPixmap>

class QWidget;

namespace hwconsole {

inline constexpr int kLogoLineY = 43;
inline const QColor kLogoLineGrey(128, 128, 128);
inline const QColor kLogoLineUpdate(15, 62, 60);

// The logo; a null picture when it is missing or unreadable (then nothing is drawn).
QPixmap LoadSettingsLogo();
// Keeps the window's controls below the line.
void LeaveRoomForLogo(QWidget& window);
void PaintSettingsLogo(QWidget& window, const QPixmap& logo, int x, const QColor& line);

}  // namespace hwconsole
