#include "console/scan/ScanTime.h"

#include <QDateTime>

#include "console/TimeStamps.h"
#include "platform/clock.h"

namespace hwconsole {

QString ShownUnixTime(std::int64_t unixSeconds) {
  return ShownTime(QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime));
}

QString ShownNow() { return ShownUnixTime(platform::NowUnixMillis() / 1000); }

}  // namespace hwconsole
