// Paths as the user sees and types them are host paths ("/home/a/setup.exe"); the
// machine's drive paths ("C:\home\a\setup.exe") stay inside: in settings, records and
// calls to the services. Windows convert at their edge with these.
#pragma once

#include <optional>

#include <QString>

namespace hwconsole {

// The host path of a drive path, by its text alone (it runs for every scanned item): an
// archive member after '|' stays as the archive names it; text on no drive (an area's
// name, "Memory: ...") is shown as it stands; a running program the scanner names by its
// process ("6121,C:\usr\bin\prog,C:\usr\lib\lib.so") is told in words with host paths.
QString ShownPath(const QString& machinePath);
// The drive path of a path the user typed or chose; nothing for a host path on no drive.
std::optional<QString> MachinePath(const QString& given);
// What the user is told when MachinePath gives nothing.
QString NoDriveText(const QString& given);

}  // namespace hwconsole
