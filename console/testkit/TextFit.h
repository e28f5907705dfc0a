// What a window clips: each label, button, group title, column header, tab row or window
// title whose text is wider than the room its control gives it, as
// "objectName 'text' needs N has M". The window is laid out first; every tab of every
// tab widget is visited.
#pragma once

#include <QStringList>

class QWidget;

namespace hwconsole::testing {

QStringList ClippedTexts(QWidget& window);

}  // namespace hwconsole::testing
