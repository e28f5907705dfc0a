#include "engine/common/DuviroDigineUtils.h"

#include <cstddef>
#include <cstdio>

#include "platform/clock.h"

const std::string& DuviroDigineUtils::GetCurrentDateTimeStampUTC(std::string& out) {
  out.clear();
  SYSTEMTIME utc{};
  platform::GetSystemTime(&utc);
  char buffer[32];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{utc.wYear}, unsigned{utc.wMonth},
                    unsigned{utc.wDay}, unsigned{utc.wHour}, unsigned{utc.wMinute}, unsigned{utc.wSecond});
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
    out.assign(buffer, static_cast<std::size_t>(length));
  return out;
}
