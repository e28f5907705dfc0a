// The lists of the scan windows: columns of five equal parts, and the row of a threat of
// a results document (name, category, risk level, an action text, infected objects).
#pragma once

#include <QString>
#include <QStringList>

class CHwThreat;
class QTreeWidget;
class QTreeWidgetItem;

namespace hwconsole {

// Replaces the rows and columns; the widths are the windows' starting ones.
void SetThreatColumns(QTreeWidget* list, const QStringList& names);
// Raises CHwComError when the threat cannot be read.
QTreeWidgetItem* AddThreatRow(QTreeWidget* list, const CHwThreat& threat, const QString& action);

}  // namespace hwconsole
