#include "services/frame/EventLog.h"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace svcframe {

void LogEvent(std::string_view serviceName, std::string_view text, bool alsoToConsole) {
  std::string line(text);
  platform::TruncateToUtf16Units(line, 255);
  const std::string ident(serviceName);
  openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
  syslog(LOG_INFO, "%s", line.c_str());
  closelog();
  if (alsoToConsole) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

}  // namespace svcframe
