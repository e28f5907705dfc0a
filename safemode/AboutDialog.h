// The safe-mode scanner's About box: the program's icon, name and version, and OK.
#pragma once

#include <QDialog>

namespace safemode {

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent);
};

// Puts "&About HwSafeModeUI..." in the window's context menu, opening the box modally.
// The window manager owns the title bar's menu, so the item cannot go there.
void AddAboutItem(QWidget& window);

}  // namespace safemode
