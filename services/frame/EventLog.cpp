#include "services/frame/EventLog.h"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace svcframe {

void LogEvent(std::string_view serviceName, std::string_view text, bool alsoToConsole) {
  std::string line(text);
  // Texts carry file names: a control character could forge another line of the log.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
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
