#include "services/ap/SecurityCenter.h"

#include <cmath>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace apsvc {

namespace {

constexpr const char* kInstanceGuid = "{570E404D-21B3-43d3-BE6B-E6D2CD82E4A6}";
constexpr const char* kDisplayName = "Harrowind Antivirus System";
constexpr double kHalfSecondInDays = 5.787037037037037e-6;
constexpr double kMillisPerDay = 86400000.0;

// The leading decimal digits of part [first, last) of text (0 without any).
int Number(std::string_view text, std::size_t first, std::size_t last) {
  int value = 0;
  for (std::size_t i = first; i < last && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool FileSecurityCenter::PutInstance(const AntiVirusProduct& product) {
  const std::string text = "instanceGuid=" + product.instanceGuid + "\ndisplayName=" + product.displayName +
                           "\nproductUptoDate=" + (product.productUptoDate ? "1" : "0") +
                           "\nonAccessScanningEnabled=" + (product.onAccessScanningEnabled ? "1" : "0") + "\n";
  return platform::ReplaceFileContents(path_, text) != FALSE;
}

void CHwSecurityCenterReporter::Report() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!platform::GetVersionEx(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT) return;
  const bool xp = info.dwMajorVersion == 5 && info.dwMinorVersion == 1;
  const bool vistaRtm = info.dwMajorVersion == 6 && info.dwMinorVersion == 0 && info.dwBuildNumber == 6000;
  if (!xp && !vistaRtm) return;
  std::u16string servicePack;
  for (std::size_t i = 0; i < std::size(info.szCSDVersion) && info.szCSDVersion[i] != 0; ++i)
    servicePack.push_back(info.szCSDVersion[i]);
  if (xp) platform::OutputDebugString(platform::Utf16ToUtf8(servicePack));
  WriteAntiVirusProduct();
}

void CHwSecurityCenterReporter::WriteAntiVirusProduct() {
  AntiVirusProduct product;
  product.instanceGuid = kInstanceGuid;
  product.displayName = kDisplayName;
  product.onAccessScanningEnabled = library_.IsStarted();
  product.productUptoDate = IsDefinitionsUpToDate(engine_.DefinitionsReleaseDate(), platform::NowUnixMillis());
  if (!port_.PutInstance(product)) platform::OutputDebugString("PutInstance FAILED");
}

std::optional<std::int64_t> ParseReleaseDate(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  const std::string_view time = text.substr(t + 1);
  const std::int64_t days = DaysFromCivil(Number(date, 0, 4), Number(date, 5, 7), Number(date, 8, date.size()));
  const std::int64_t seconds = days * 86400 + Number(time, 0, 2) * 3600 + Number(time, 3, 5) * 60 + Number(time, 6, 9);
  return seconds * 1000;
}

bool IsDefinitionsUpToDate(const std::optional<std::string>& releaseDate, std::int64_t nowMillis) {
  if (!releaseDate || platform::EqualsNoCase(*releaseDate, "N/A")) return false;
  const std::optional<std::int64_t> released = ParseReleaseDate(*releaseDate);
  if (!released) return false;
  // Both instants are UTC: the age is what the local times would give.
  double days = static_cast<double>(nowMillis - *released) / kMillisPerDay;
  days += days < 0 ? -kHalfSecondInDays : kHalfSecondInDays;
  return std::trunc(days) <= 3;
}

}  // namespace apsvc
