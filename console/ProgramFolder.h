// Files of the program folder the console reads and names: the core version and the
// names of new records.
#pragma once

#include <QDateTime>
#include <QString>

namespace hwconsole {

// The first line of "Definitions\CoreVer.txt" in the program folder; "N/A" when the file
// cannot be opened.
QString ReadCoreVersion();

// "%Y%m%d%H%M%S.xml" of the local time at; when a record of that name is in folder (of
// the program folder) already, the next free second, so no record overwrites another.
QString FreeRecordName(const QString& folder, const QDateTime& at);

// The local time of the platform's clock (tests fix it).
QDateTime LocalNow();

}  // namespace hwconsole
