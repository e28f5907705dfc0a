// What a scan did not open, read from its results document, so that its result never
// reads as if everything had been looked at: a run that reached nothing, archives left
// shut because archive scanning was off, and the objects it could not open, counted by
// reason.
#pragma once

#include <QString>
#include <QStringList>

namespace hwconsole {

// One line for each; none when the scan opened everything (or the document is no results
// document).
QStringList ScanLeftOutLines(const QString& document);

}  // namespace hwconsole
