// Time stamps the console reads from the services and records.
#pragma once

#include <QDateTime>
#include <QString>

namespace hwconsole {

// "YYYY-MM-DDThh:mm:ss"; an invalid QDateTime when the text is not such a valid time.
QDateTime ParseUtcTime(const QString& text);

// A definitions release date for display: "N/A" (any case) stays "N/A"; a parsed time is
// written "%a %b %d %Y, %I:%M:%S %p" with English names whatever the locale (no time-zone
// conversion); a text that does not parse is shown as it stands.
QString FormatReleaseDate(const QString& releaseDate);

// "%a %b %d %Y, %I:%M:%S %p" with English names.
QString FormatDisplayTime(const QDateTime& time);

}  // namespace hwconsole
