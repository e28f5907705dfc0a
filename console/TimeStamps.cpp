/*
 * Converts between the services' UTC stamps, the text form kept in records, and what the user
 * sees. The kept form uses fixed English names so that it can be read back under another locale,
 * while shown times follow the user's locale.
 */
#include "console/TimeStamps.h"

#include <QLocale>
#include <QRegularExpression>

namespace hwconsole {

namespace {

// Used for both writing and reading, so a change here makes texts already kept unreadable as
// times. 17:15:59 on 22 March 2010 is written "Mon Mar 22 2010, 05:15:59 PM".
const QString kStoredForm = QStringLiteral("ddd MMM dd yyyy, hh:mm:ss AP");

// The locale's short time with seconds beside its minutes, in the locale's separator.
QString TimeWithSeconds(const QLocale& locale) {
  QString form = locale.timeFormat(QLocale::ShortFormat);
  if (form.contains(QStringLiteral("ss"))) return form;
  const qsizetype minutes = form.indexOf(QStringLiteral("mm"));
  if (minutes < 0) return locale.timeFormat(QLocale::LongFormat);
  const QString separator =
      minutes > 0 && !form.at(minutes - 1).isLetter() ? QString(form.at(minutes - 1)) : QStringLiteral(":");
  // Inserts right after the two minute letters: "h:mm AP" becomes "h:mm:ss AP", and "HH.mm"
  // becomes "HH.mm.ss".
  return form.insert(minutes + 2, separator + QStringLiteral("ss"));
}

}  // namespace

QDateTime ParseUtcTime(const QString& text) {
  static const QRegularExpression kForm(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})$"));
  const QRegularExpressionMatch match = kForm.match(text.trimmed());
  if (!match.hasMatch()) return QDateTime();
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  // The pattern checks digits, not ranges: 2010-02-30T10:00:00 matches it and is turned down here.
  if (!date.isValid() || !time.isValid()) return QDateTime();
  return QDateTime(date, time, Qt::UTC);
}

QString ShownTime(const QDateTime& time) {
  if (!time.isValid()) return QStringLiteral("Invalid DateTime");
  // Converts UTC times alone; a time parsed from kept text carries no UTC mark and keeps its clock
  // reading.
  const QDateTime local = time.timeSpec() == Qt::UTC ? time.toLocalTime() : time;
  const QLocale locale;
  return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
         locale.toString(local.time(), TimeWithSeconds(locale));
}

QString ShownStoredTime(const QString& stored) {
  const QDateTime parsed = QLocale::c().toDateTime(stored.trimmed(), kStoredForm);
  return parsed.isValid() ? ShownTime(parsed) : stored;
}

QString FormatReleaseDate(const QString& releaseDate) {
  if (releaseDate.compare(QStringLiteral("N/A"), Qt::CaseInsensitive) == 0) return QStringLiteral("N/A");
  const QDateTime parsed = ParseUtcTime(releaseDate);
  return parsed.isValid() ? QLocale::c().toString(parsed, kStoredForm) : releaseDate;
}

}  // namespace hwconsole
