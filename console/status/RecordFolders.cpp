#include "console/status/RecordFolders.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/find.h"
#include "platform/handles.h"
#include "platform/program_folder.h"
#include "platform/unique_handle.h"
#include "xml/HwComError.h"
#include "xml/HwProgramFolder.h"

namespace hwstatus {
namespace {

constexpr const char* kFolders[] = {"RealTime", "ManualScan", "Update", "Event"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Days since 0000-03-01 of a civil date (proleptic Gregorian), and back.
long long DaysFromCivil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

}  // namespace

std::string RecordFolder(RecordKind kind) {
  try {
    return hwxml::RecordFolderPath(kFolders[static_cast<int>(kind)]);
  } catch (const CHwComError&) {
    return {};
  }
}

RecordTime ParseRecordFileTime(std::string_view stem) {
  if (stem.size() != 14) return std::nullopt;
  return hwul::ParseRecordFileStamp(stem);
}

RecordTime ParseUtcTime(std::string_view text) { return hwul::ParseRecordUtcTime(text); }

std::string RecordFileName(const hwul::DateTime& stamp) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.xml", stamp.year, stamp.month, stamp.day, stamp.hour,
                stamp.minute, stamp.second);
  return name;
}

long long SecondsOf(const hwul::DateTime& stamp) {
  return DaysFromCivil(stamp.year, stamp.month, stamp.day) * 86400 + stamp.hour * 3600 + stamp.minute * 60 +
         stamp.second;
}

hwul::DateTime FromSeconds(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  hwul::DateTime value{};
  value.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  value.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  value.year = static_cast<int>(yoe + era * 400 + (value.month <= 2));
  value.hour = static_cast<int>(rest / 3600);
  value.minute = static_cast<int>(rest / 60 % 60);
  value.second = static_cast<int>(rest % 60);
  return value;
}

hwul::DateTime LocalNow() {
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::vector<RecordEntry> ListRecords(RecordKind kind) {
  std::vector<RecordEntry> records;
  const std::string folder = RecordFolder(kind);
  if (folder.empty()) return records;
  WIN32_FIND_DATA entry;
  const platform::UniqueFind find(platform::FindFirstFile(folder + "\\*.xml", &entry));
  if (!find) return records;
  do {
    const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry.dwFileAttributes & skipped) != 0 || entry.hostKind != HostEntryKind::Ordinary) continue;
    if (entry.cFileName == "." || entry.cFileName == ".." || EqualsIgnoringCase(entry.cFileName, "temp.xml")) continue;
    const std::string_view name = entry.cFileName;
    const RecordTime stamp = ParseRecordFileTime(Trimmed(name.substr(0, name.find('.'))));
    if (stamp) records.push_back({*stamp, entry.cFileName});
  } while (platform::FindNextFile(find.get(), &entry));
  std::stable_sort(records.begin(), records.end(),
                   [](const RecordEntry& a, const RecordEntry& b) { return SecondsOf(a.stamp) < SecondsOf(b.stamp); });
  return records;
}

std::vector<hwul::DateTime> ListRecordDates(RecordKind kind) {
  std::vector<hwul::DateTime> dates;
  for (const RecordEntry& record : ListRecords(kind)) dates.push_back(record.stamp);
  return dates;
}

std::string GetTodayName() {
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return kDays[now.wDayOfWeek % 7];
}

}  // namespace hwstatus
