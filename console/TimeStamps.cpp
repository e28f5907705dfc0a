#include "console/TimeStamps.h"

#include <QLocale>
#include <QRegularExpression>

namespace hwconsole {

QDateTime ParseUtcTime(const QString& text) {
  static const QRegularExpression kForm(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})$"));
  const QRegularExpressionMatch match = kForm.match(text.trimmed());
  if (!match.hasMatch()) return QDateTime();
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  if (!date.isValid() || !time.isValid()) return QDateTime();
  return QDateTime(date, time, Qt::UTC);
}

QString FormatDisplayTime(const QDateTime& time) {
  return QLocale::c().toString(time, QStringLiteral("ddd MMM dd yyyy, hh:mm:ss AP"));
}

QString FormatReleaseDate(const QString& releaseDate) {
  if (releaseDate.compare(QStringLiteral("N/A"), Qt::CaseInsensitive) == 0) return QStringLiteral("N/A");
  const QDateTime parsed = ParseUtcTime(releaseDate);
  return parsed.isValid() ? FormatDisplayTime(parsed) : releaseDate;
}

}  // namespace hwconsole
