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
  QPainter painter(&window);
  if (line.isValid()) {
    painter.setPen(line);
    painter.drawLine(0, lineY, window.width(), lineY);
  }
  if (logo.isNull()) return;
  const int rightmost = window.width() - 1 - logo.width();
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
  header->setStretchLastSection(true);
  header->setMinimumSectionSize(header->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")));
  for (int column = 0; column < header->count(); ++column) {
    const QString text = view.model()->headerData(column, Qt::Horizontal).toString();
    // Room for the sort marker and the section's margins beside the text.
    const int wanted = header->fontMetrics().horizontalAdvance(text) + 4 * header->style()->pixelMetric(
                                                                             QStyle::PM_HeaderMargin, nullptr, header) + 16;
    view.resizeColumnToContents(column);
    if (header->sectionSize(column) < wanted) header->resizeSection(column, wanted);
  }
}

}  // namespace hwconsole
