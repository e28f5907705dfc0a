#include "console/scan/ScanDuration.h"

#include <cmath>
#include <cstdint>

namespace hwconsole {

namespace {

// Digits at text[at, at + count) as a number; none unless all are digits.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (count > text.size() || at > text.size() - count) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::optional<double> ParseEngineUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  double fraction = 0;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    double scale = 0.1;
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i, scale /= 10) fraction += (rest[i] - '0') * scale;
    if (i == 1) return std::nullopt;
    rest = rest.substr(i);
  }
  if (rest == "Z" || rest == "z") rest = {};
  if (!rest.empty()) return std::nullopt;
  const std::int64_t days = DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second) + fraction;
}

QString ScanDurationText(double seconds) {
  // Rounded to the second away from zero, then cut to whole minutes.
  const double rounded = seconds + (seconds < 0 ? -0.5 : 0.5);
  const long long minutes = static_cast<long long>(std::trunc(rounded / 60.0));
  return QStringLiteral("Scan Duration: %1 hr(s):%2 min(s)").arg(minutes / 60).arg(minutes % 60);
}

QString ScanDurationText(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  const std::optional<double> from = start ? ParseEngineUtcTime(*start) : std::nullopt;
  const std::optional<double> to = end ? ParseEngineUtcTime(*end) : std::nullopt;
  return ScanDurationText(from && to ? *to - *from : 0.0);
}

QString ElapsedMinutesText(std::int64_t seconds) {
  const std::int64_t minutes = seconds < 0 ? 0 : seconds / 60 % 60;
  return QStringLiteral("%1 Minutes elapsed").arg(minutes, 2, 10, QLatin1Char('0'));
}

}  // namespace hwconsole
