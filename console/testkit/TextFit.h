// What a window clips: each label, button, group title, column header (read without
// scrolling sideways), list row text short enough to be shown whole (kWholeTextChars), tab
// row or window title whose text is wider than the room its control gives it, as
// "objectName 'text' needs N has M"; a column of longer texts running past its list; a
// widget past the window's edge; a window whose size changes from tab to tab. The window is
// laid out first; every tab of every tab widget is visited.
#pragma once

#include <QStringList>

class QWidget;

namespace hwconsole::testing {

QStringList ClippedTexts(QWidget& window);

}  // namespace hwconsole::testing
