// Times the scan windows show, from the platform's clock so that tests can fix it, in the
// one format of every window (ShownTime).
#pragma once

#include <QString>

#include <cstdint>

namespace hwconsole {

// seconds since 1970 (UTC), shown in local time.
QString ShownUnixTime(std::int64_t unixSeconds);
// Now, likewise.
QString ShownNow();

}  // namespace hwconsole
