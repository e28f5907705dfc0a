/*
 * Compares the room that laid-out widgets have with the room their texts need, and returns one
 * line for each shortfall. ClippedTexts shows the window, checks its title, runs CheckShown on it
 * as it stands, then has WalkTabs open the tabs and check their pages. WalkTabs calls itself on
 * each page, so findings in nested tabs carry the texts of the tabs above them. Settle has to run
 * after a show or a tab change, before any geometry is read.
 */
#include "console/testkit/TextFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

#include "console/Heading.h"
#include "console/testkit/TabWalk.h"

namespace hwconsole::testing {
namespace {

QString Name(const QWidget& widget) {
  return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : widget.objectName();
}

void Check(QStringList& clipped, const QWidget& widget, const QString& text, int needed, int has) {
  // An exact fit passes: needing 80 with 80 is fine, needing 81 with 80 is reported.
  if (needed > has) clipped << QStringLiteral("%1 '%2' needs %3 has %4").arg(Name(widget), text).arg(needed).arg(has);
}

// Within a list's or scroll area's viewport, where scrolling shows what lies past its edge.
bool InsideScrolledView(const QWidget& widget) {
  for (const QWidget* above = widget.parentWidget(); above != nullptr; above = above->parentWidget()) {
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(above)) {
      // A direct child of the area, such as its viewport, does not count by itself and is still
      // held to the window's edge; what lies deeper is exempt.
      if (widget.parentWidget() != area) return true;
    }
  }
  return false;
}

// Whether a cell of the column's first rows is too long to be shown whole.
bool HasLongCell(const QTreeView& view, int column) {
  const QAbstractItemModel& model = *view.model();
  for (int row = 0; row < std::min(model.rowCount(), 5); ++row) {
    // A text of exactly kWholeTextChars still counts as short, in step with the cell check in
    // CheckShown.
    if (model.index(row, column).data().toString().size() > kWholeTextChars) return true;
  }
  return false;
}

// Visible parts of window as they stand.
void CheckShown(QWidget& window, QStringList& clipped) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // Widgets on tabs that are not open fail the visibility test and get their turn when WalkTabs
    // opens the tab. Wrapped labels are left out because their text can go on to another line.
    if (!label->isVisibleTo(&window) || label->wordWrap() || label->text().isEmpty() ||
        label->pixmap().isNull() == false)
      continue;
    Check(clipped, *label, label->text(), label->sizeHint().width(), label->width());
  }
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(&window) || button->text().isEmpty() || qobject_cast<QTabBar*>(button->parent())) continue;
    Check(clipped, *button, button->text(), button->sizeHint().width(), button->width());
  }
  for (QComboBox* combo : window.findChildren<QComboBox*>()) {
    if (!combo->isVisibleTo(&window) || combo->count() == 0 || combo->isEditable()) continue;
    // Unless its size policy says otherwise, a combo box's hint allows for its widest entry, so
    // the line may name a short current text when a longer entry is what does not fit.
    Check(clipped, *combo, combo->currentText(), combo->sizeHint().width(), combo->width());
  }
  for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
    if (!group->isVisibleTo(&window) || group->title().isEmpty()) continue;
    // The title is measured directly because the group's size hint also depends on its contents. A
    // title of 100 pixels needs 116.
    Check(clipped, *group, group->title(), group->fontMetrics().horizontalAdvance(group->title()) + 16, group->width());
  }
  for (QTreeView* view : window.findChildren<QTreeView*>()) {
    if (!view->isVisibleTo(&window) || view->isHeaderHidden() || view->model() == nullptr) continue;
    QHeaderView* header = view->header();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int column = 0; column < header->count(); ++column) {
      if (header->isSectionHidden(column)) continue;
      const QString text = view->model()->headerData(column, Qt::Horizontal).toString().trimmed();
      // The margin counts on both sides: a text of 50 with a margin of 4 needs 58. The second
      // check adds the column's start, so at position 250 the header ends at 308 and is reported
      // in a viewport of 300.
      const int needed = header->fontMetrics().horizontalAdvance(text) + 2 * margin;
      Check(clipped, *view, text, needed, header->sectionSize(column));
      // A header is read without scrolling the list sideways.
      if (header->sectionSize(column) >= needed)
        Check(clipped, *view, text + QStringLiteral(" (in view)"), header->sectionPosition(column) + needed,
              view->viewport()->width());
      // A column of texts too long to show whole never runs past the list: they are
      // elided within the room it shows.
      if (HasLongCell(*view, column))
        Check(clipped, *view, text + QStringLiteral(" (whole column in view)"),
              header->sectionPosition(column) + header->sectionSize(column), view->viewport()->width());
      // The rows' texts (the first rows: they are alike).
      const QAbstractItemModel& model = *view->model();
      for (int row = 0; row < std::min(model.rowCount(), 5); ++row) {
        const QModelIndex index = model.index(row, column);
        const QString cell = index.data().toString();
        if (cell.isEmpty() || cell.size() > kWholeTextChars) continue;
        // The first column shown also holds the tree's indentation, which the cell's size hint
        // leaves out: a hint of 90 with an indentation of 20 needs 110.
        const int indent = column == header->logicalIndex(0) && view->rootIsDecorated() ? view->indentation() : 0;
        Check(clipped, *view, cell, view->sizeHintForIndex(index).width() + indent, header->sectionSize(column));
      }
    }
  }
  // Nothing the window lays out lies past its edges (a window smaller than its contents).
  const QRect inside = window.window()->rect();
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (!child->isVisibleTo(child->window()) || child->isWindow() || InsideScrolledView(*child)) continue;
    // Positions are mapped to the top-level window even when the argument is a tab's page, so both
    // rectangles share one origin.
    const QRect at(child->mapTo(child->window(), QPoint(0, 0)), child->size());
    if (!inside.contains(at))
      clipped << QStringLiteral("%1 at %2,%3 %4x%5 is cut off by the window's edge (%6x%7)")
                     .arg(Name(*child))
                     .arg(at.x())
                     .arg(at.y())
                     .arg(at.width())
                     .arg(at.height())
                     .arg(inside.width())
                     .arg(inside.height());
  }
  for (QTabBar* bar : window.findChildren<QTabBar*>()) {
    if (!bar->isVisibleTo(&window)) continue;
    // Tabs that do not fit are elided or scrolled.
    int needed = 0;
    for (int tab = 0; tab < bar->count(); ++tab) needed += bar->tabRect(tab).width();
    // The larger width decides: tabs adding up to 300 with a hint of 280 need 300.
    Check(clipped, *bar, QStringLiteral("%1 tabs").arg(bar->count()), std::max(needed, bar->sizeHint().width()),
          bar->width());
  }
}

void Settle();

// Each tab of the outermost tab widgets under scope shown in turn, and the tab widgets
// inside it.
void WalkTabs(QWidget& scope, const QString& prefix, QStringList& clipped) {
  // Taken before the first tab is opened. Each tab is compared with this size and not with the
  // previous tab, so a lasting change is reported again for the tabs after it.
  const QSize size = scope.window()->size();
  ForEachOutermostTab(scope, [&](QTabWidget& tabs, int tab) {
    Settle();
    const QString where = prefix + tabs.tabText(tab).trimmed() + QStringLiteral(": ");
    // A window keeps its size from tab to tab.
    if (scope.window()->size() != size)
      clipped << where + QStringLiteral("the window is %1x%2, was %3x%4")
                             .arg(scope.window()->width())
                             .arg(scope.window()->height())
                             .arg(size.width())
                             .arg(size.height());
    QStringList found;
    CheckShown(*tabs.widget(tab), found);
    for (const QString& line : found) clipped << where + line;
    // Must run while the outer tab is still current, or the inner page would be hidden. The
    // recursion ends at a page without tab widgets.
    WalkTabs(*tabs.widget(tab), where, clipped);
  });
}

void Settle() {
  // Handling one event can post others, such as a new layout request, so one pass may not be
  // enough. The fixed count ends the wait even if events keep coming.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace

QStringList ClippedTexts(QWidget& window) {
  const bool wasShown = window.isVisible();
  window.show();
  Settle();
  QStringList clipped;
  if (!window.windowTitle().isEmpty()) {
    // FitTitle works on a throwaway widget with the same title, and the minimum width it leaves
    // there is taken as the need; the window's own minimum is not touched.
    QWidget probe;
    probe.setWindowTitle(window.windowTitle());
    FitTitle(probe);
    Check(clipped, window, window.windowTitle(), probe.minimumWidth(), window.width());
  }
  CheckShown(window, clipped);
  WalkTabs(window, QString(), clipped);
  if (!wasShown) window.hide();
  // Only identical lines merge. A text clipped on the tab that was open at the start stays twice,
  // once bare and once with the tab's prefix.
  clipped.removeDuplicates();
  return clipped;
}

}  // namespace hwconsole::testing
