// Time stamps the console reads from the services and records, and the one way every
// window shows a date and time.
#pragma once

#include <QDateTime>
#include <QString>

namespace hwconsole {

// "YYYY-MM-DDThh:mm:ss"; an invalid QDateTime when the text is not such a valid time.
QDateTime ParseUtcTime(const QString& text);

// A date and time as every window shows it: the user's locale's short date and its short
// time with seconds ("3/22/10 5:15:59 PM", "22/03/2010 17:15:59", "22.03.10 17:15:59").
// A UTC time is shown in local time; an invalid one as "Invalid DateTime".
QString ShownTime(const QDateTime& time);

// A time the services and records keep as text: "%a %b %d %Y, %I:%M:%S %p" with English
// names (the definitions' release date, the last update and scan, the next scheduled
// scan), shown as ShownTime shows it; other texts ("N/A", "Disabled") as they stand.
QString ShownStoredTime(const QString& stored);

// A definitions release date as kept and uploaded: "N/A" (any case) stays "N/A"; a parsed
// time is written "%a %b %d %Y, %I:%M:%S %p" with English names whatever the locale (no
// time-zone conversion); a text that does not parse is kept as it stands.
QString FormatReleaseDate(const QString& releaseDate);

}  // namespace hwconsole
