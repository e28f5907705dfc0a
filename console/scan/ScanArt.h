// The pictures and the rule of the scan windows: a logo of the program folder's "PNG"
// folder at the top right and a grey line under the heading.
#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

namespace hwconsole {

// A picture of the program folder's "PNG" folder; null when it cannot be loaded.
QPixmap ProgramPicture(const char* name);
// The line across widget at y and the logo with its right edge one pixel inside.
void PaintHeading(QWidget* widget, const QPixmap& logo, int lineY);

}  // namespace hwconsole
