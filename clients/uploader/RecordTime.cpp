#include "clients/uploader/RecordTime.h"

#include <cstdio>
#include <cstdlib>

namespace hwul {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDaysIn[month - 1];
}

// Digits only: a sign, a blank or a letter makes the whole stamp invalid.
bool Digits(std::string_view text, std::size_t offset, std::size_t count, int& value) {
  if (count > text.size() || offset > text.size() - count) return false;
  value = 0;
  for (std::size_t i = offset; i < offset + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(long days, int& year, int& month, int& day) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// As _wtoi reads: leading blanks, a sign, digits; out-of-range values clamp.
int LeadingNumber(std::string_view text) {
  const long value = std::strtol(std::string(text).c_str(), nullptr, 10);
  return value < -100000 ? -100000 : value > 100000 ? 100000 : static_cast<int>(value);
}

int Hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }
const char* Meridiem(int hour) { return hour < 12 ? "AM" : "PM"; }

}  // namespace

bool IsValidDateTime(const DateTime& v) {
  return v.year >= 100 && v.year <= 9999 && v.month >= 1 && v.month <= 12 && v.day >= 1 &&
         v.day <= DaysInMonth(v.year, v.month) && v.hour >= 0 && v.hour <= 23 && v.minute >= 0 && v.minute <= 59 &&
         v.second >= 0 && v.second <= 59;
}

std::optional<DateTime> ParseRecordFileStamp(std::string_view fileName) {
  DateTime v{};
  if (!Digits(fileName, 0, 4, v.year) || !Digits(fileName, 4, 2, v.month) || !Digits(fileName, 6, 2, v.day) ||
      !Digits(fileName, 8, 2, v.hour) || !Digits(fileName, 10, 2, v.minute) || !Digits(fileName, 12, 2, v.second) ||
      !IsValidDateTime(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<DateTime> ParseRecordUtcTime(std::string_view text) {
  DateTime v{};
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      !Digits(text, 0, 4, v.year) || !Digits(text, 5, 2, v.month) || !Digits(text, 8, 2, v.day) ||
      !Digits(text, 11, 2, v.hour) || !Digits(text, 14, 2, v.minute) || !Digits(text, 17, 2, v.second) ||
      !IsValidDateTime(v)) {
    return std::nullopt;
  }
  return v;
}

std::string FormatRecordDateTime(const std::optional<DateTime>& value) {
  if (!value || !IsValidDateTime(*value)) return "Invalid DateTime";
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d:%02d %s", value->month, value->day, value->year,
                Hour12(value->hour), value->minute, value->second, Meridiem(value->hour));
  return text;
}

std::optional<std::string> NextScheduledScan(const WeeklySchedule& schedule, const SYSTEMTIME& now) {
  if (!schedule.enabled) return std::nullopt;
  const std::string_view start = schedule.startTime;
  const std::size_t colon = start.find(':');
  const int hour = LeadingNumber(start.substr(0, colon));
  const int minute = colon == std::string_view::npos ? 0 : LeadingNumber(start.substr(colon + 1));
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;

  // The first chosen day whose start time is not yet past: today, one of the next six
  // days, or today a week on.
  const int today = now.wDayOfWeek % 7;
  const bool passed = hour < now.wHour || (hour == now.wHour && minute < now.wMinute);
  int ahead = 0;
  for (int step = passed ? 1 : 0; step <= 7; ++step) {
    if (schedule.days[(today + step) % 7]) {
      ahead = step;
      break;
    }
  }
  int year = 0, month = 0, day = 0;
  CivilFromDays(DaysFromCivil(now.wYear, now.wMonth, now.wDay) + ahead, year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %d, %02d:%02d:00 %s", kDays[(today + ahead) % 7], kMonths[month - 1],
                day, year, Hour12(hour), minute, Meridiem(hour));
  return text;
}

}  // namespace hwul
