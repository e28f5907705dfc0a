// The tabs of a window as a reviewer opens them: each tab of the outermost tab widgets under
// a scope made current in turn, the tab that was current made current again afterwards.
#pragma once

#include <functional>

class QTabWidget;
class QWidget;

namespace hwconsole::testing {

// visit(tabs, tab) runs with that tab current; it settles and looks, and walks the tab's
// page itself when it wants the tabs inside.
void ForEachOutermostTab(QWidget& scope, const std::function<void(QTabWidget& tabs, int tab)>& visit);

}  // namespace hwconsole::testing
