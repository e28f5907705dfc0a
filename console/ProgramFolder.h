// Files of the program folder the console reads and names: the core version and the
// names of new records.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPixmap>
#include <QString>

namespace hwconsole {

// The first line of "Definitions\CoreVer.txt" in the program folder; "N/A" when the file
// cannot be opened.
QString ReadCoreVersion();

// "%Y%m%d%H%M%S.xml" of the local time at; when a record of that name is in folder (of
// the program folder) already, the next free second, so no record overwrites another.
QString FreeRecordName(const QString& folder, const QDateTime& at);

// The bytes of a file of the program folder ("PNG\\Harrowind.jpg"), at most
// kMaxProgramFileBytes; empty when it cannot be read.
QByteArray ReadProgramFile(const QString& relativePath);
// A picture of the program folder; null when it cannot be read or decoded.
QPixmap ProgramPicture(const QString& relativePath);

// The local time of the platform's clock (tests fix it).
QDateTime LocalNow();

}  // namespace hwconsole
