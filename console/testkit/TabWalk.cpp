/*
 * Searches a widget tree for tab widgets with no other tab widget between them and the scope, and
 * hands their tabs to a callback.
 */
#include "console/testkit/TabWalk.h"

#include <QTabWidget>

namespace hwconsole::testing {

void ForEachOutermostTab(QWidget& scope, const std::function<void(QTabWidget& tabs, int tab)>& visit) {
  for (QTabWidget* tabs : scope.findChildren<QTabWidget*>()) {
    bool outermost = true;
    // The climb stops at scope without testing it, so a tab's page can be the scope of a further
    // walk.
    for (QWidget* above = tabs->parentWidget(); above != nullptr && above != &scope; above = above->parentWidget())
      outermost = outermost && qobject_cast<QTabWidget*>(above) == nullptr;
    if (!outermost) continue;
    const int current = tabs->currentIndex();
    for (int tab = 0; tab < tabs->count(); ++tab) {
      tabs->setCurrentIndex(tab);
      visit(*tabs, tab);
    }
    tabs->setCurrentIndex(current);
  }
}

}  // namespace hwconsole::testing
