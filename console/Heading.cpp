/*
 * Draws the heading and widens windows and list columns until their text fits. No state is kept
 * between calls: the caller passes in the logo, so it can be loaded once and reused. The fitting
 * functions only grow a width, so repeating them as titles or rows change is harmless.
 */
#include "console/Heading.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

#include "console/ProgramFolder.h"

namespace hwconsole {

QPixmap HeadingLogo() { return ProgramPicture(QStringLiteral("PNG\\admin_setting_logo.png")); }

void PaintHeading(QWidget& window, const QPixmap& logo, int lineY, const QColor& line, int x) {
  // Qt lets a widget be painted only during its paint event, so call this from there.
  QPainter painter(&window);
  if (line.isValid()) {
    painter.setPen(line);
    painter.drawLine(0, lineY, window.width(), lineY);
  }
  if (logo.isNull()) return;
  const int rightmost = window.width() - 1 - logo.width();
  // In a 400 pixel window a 100 pixel logo starts at 299 at most, so x = 350 becomes 299. When the
  // logo is wider than the window, rightmost is negative and 0 keeps its left edge visible.
  painter.drawPixmap(std::max(0, x < 0 ? rightmost : std::min(x, rightmost)), 1, logo);
}

void FitTitle(QWidget& window) {
  // The title bar's font is near the application's; its icon and three buttons take
  // about as much again as a short title.
  constexpr int kTitleBarRoom = 140;
  const int needed = window.fontMetrics().horizontalAdvance(window.windowTitle()) + kTitleBarRoom;
  if (window.minimumWidth() < needed) window.setMinimumWidth(needed);
}

void FitColumns(QTreeView& view) {
  QHeaderView* header = view.header();
  if (view.model() == nullptr) return;
  // Room for the section's margins and a sort marker beside the text.
  const int room = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 12;
  for (int column = 0; column < header->count(); ++column) {
    const QString text = view.model()->headerData(column, Qt::Horizontal).toString();
    const int wanted = std::max({header->sectionSize(column), header->sectionSizeHint(column),
                                 header->fontMetrics().horizontalAdvance(text) + room});
    header->resizeSection(column, wanted);
  }
}

void FitRow(QTreeView& view, int row) {
  QAbstractItemModel* model = view.model();
  if (model == nullptr) return;
  QHeaderView* header = view.header();
  for (int column = 0; column < header->count(); ++column) {
    const QModelIndex index = model->index(row, column);
    // A text of 32 characters is still measured; one of 33 skips just its own column.
    if (index.data().toString().size() > kWholeTextChars) continue;
    // The size hint leaves out the tree's indentation, which takes room in the column shown first,
    // wherever the user has moved it.
    const int indent = column == header->logicalIndex(0) && view.rootIsDecorated() ? view.indentation() : 0;
    const int wanted = view.sizeHintForIndex(index).width() + indent;
    if (wanted > header->sectionSize(column)) header->resizeSection(column, wanted);
  }
}

}  // namespace hwconsole
