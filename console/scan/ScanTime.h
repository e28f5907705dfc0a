// Local times as the scan windows write them (C names whatever the locale), from the
// platform's clock so that tests can fix it.
#pragma once

#include <QString>

#include <cstdint>

namespace hwconsole {

// seconds since 1970 (UTC) as local time in a strftime format.
QString FormatLocalTime(std::int64_t unixSeconds, const char* format);
// Now, likewise.
QString FormatLocalNow(const char* format);

}  // namespace hwconsole
