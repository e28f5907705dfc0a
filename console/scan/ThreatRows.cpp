#include "console/scan/ThreatRows.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "console/Heading.h"
#include "console/scan/ScanTexts.h"
#include "xml/HwResults.h"

namespace hwconsole {

void SetThreatColumns(QTreeWidget* list, const QStringList& names) {
  list->clear();
  list->setHeaderLabels(names);
  // The five fit the safe-mode scanner's narrower window without scrolling sideways.
  const int widths[] = {170, 130, 100, 100, 125};
  for (int column = 0; column < names.size() && column < 5; ++column)
    list->header()->resizeSection(column, widths[column]);
  // The headings stand over their cells, which AddThreatRow centres after the first.
  for (int column = 1; column < names.size() && column < 5; ++column)
    list->headerItem()->setTextAlignment(column, Qt::AlignCenter);
  FitColumns(*list);
}

QTreeWidgetItem* AddThreatRow(QTreeWidget* list, const CHwThreat& threat, const QString& action) {
  const QStringList cells = {QString::fromStdString(threat.Name()), QString::fromStdString(threat.Category()),
                             RiskLevelText(threat.RiskLevel()), action, QString::number(threat.InfectedFileCount())};
  auto* row = new QTreeWidgetItem(list, cells);
  for (int column = 1; column < 5; ++column) row->setTextAlignment(column, Qt::AlignCenter);
  return row;
}

}  // namespace hwconsole
