// The heading of the console's windows: a line across the window and the logo above it,
// always inside the window.
#pragma once

#include <QColor>
#include <QPixmap>

class QTreeView;
class QWidget;

namespace hwconsole {

// Room above a window's contents for the heading's logo and line.
inline constexpr int kLogoRoom = 48;

// The logo, "PNG\admin_setting_logo.png" of the program folder; null when missing.
QPixmap HeadingLogo();

// Paints the line at lineY (none when line is invalid) and the logo at (x, 1); a logo
// that would cross the right edge moves left to end one pixel inside. x < 0: at the
// right edge.
void PaintHeading(QWidget& window, const QPixmap& logo, int lineY, const QColor& line, int x = -1);

// Makes window at least as wide as its title needs beside the title bar's buttons.
void FitTitle(QWidget& window);

// Widens each column of a list or tree to its header text where it needs more than it
// has; never narrows one.
void FitColumns(QTreeView& view);

// Row texts up to this long (dates, levels, actions, categories, counts) are shown whole;
// longer ones are names and paths, which a list may elide.
inline constexpr int kWholeTextChars = 32;

// Widens each column of a list to the texts of its row (top-level) where they are short
// enough to be shown whole and need more than the column has; never narrows one.
void FitRow(QTreeView& view, int row);

}  // namespace hwconsole
