// Wall clock, local and UTC. Tests may fix it to a chosen instant.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/win_types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

namespace platform {

// Milliseconds since 1970-01-01 UTC: the fixed instant when one is set, else the host's clock.
std::int64_t NowUnixMillis();
void GetSystemTime(SYSTEMTIME* utc);
void GetLocalTime(SYSTEMTIME* local);

// Fixes the clock of this process at an instant; nullopt returns it to the host's clock.
void SetFixedClock(std::optional<std::int64_t> unixMillis);

}  // namespace platform
