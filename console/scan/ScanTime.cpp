#include "console/scan/ScanTime.h"

#include <ctime>

#include "platform/clock.h"

namespace hwconsole {

QString FormatLocalTime(std::int64_t unixSeconds, const char* format) {
  const std::time_t when = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  // %p and the numeric fields carry no locale here: the C locale's AM/PM are the texts.
  char text[64];
  const std::size_t size = std::strftime(text, sizeof text, format, &local);
  return QString::fromLatin1(text, static_cast<qsizetype>(size));
}

QString FormatLocalNow(const char* format) { return FormatLocalTime(platform::NowUnixMillis() / 1000, format); }

}  // namespace hwconsole
