#include "services/frame/EventLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace svcframe {

namespace {

// Cut before it is escaped, so that no escape is cut in half.
std::string Shown(std::string_view text) {
  std::string line(text);
  platform::TruncateToUtf16Units(line, 255);
  return platform::LogSafe(line);
}

// Texts carry file names: a control character could forge another field or entry.
void AddField(std::string& entry, std::string_view name, std::string_view value) {
  entry.append(name).append("=").append(platform::LogSafe(value)).append("\n");
}

}  // namespace

std::string JournalEntry(std::string_view serviceName, EventLevel level, std::string_view text,
                         std::initializer_list<EventField> fields) {
  std::string entry;
  entry.append("MESSAGE=").append(Shown(text)).append("\n");
  AddField(entry, "PRIORITY", std::to_string(static_cast<int>(level)));
  AddField(entry, "SYSLOG_FACILITY", std::to_string(LOG_DAEMON >> 3));
  AddField(entry, "SYSLOG_IDENTIFIER", serviceName);
  AddField(entry, "SYSLOG_PID", std::to_string(::getpid()));
  for (const EventField& field : fields) AddField(entry, field.name, field.value);
  return entry;
}

bool SendJournalEntry(const std::string& socketPath, std::string_view entry) {
  sockaddr_un address{};
  if (socketPath.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const ssize_t sent = ::sendto(fd.get(), entry.data(), entry.size(), MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Closed now, so that the caller reads the send's errno.
  const int error = errno;
  fd.reset();
  errno = error;
  return sent == static_cast<ssize_t>(entry.size());
}

void LogEvent(std::string_view serviceName, std::string_view text, bool alsoToConsole) {
  LogEvent(serviceName, EventLevel::kInfo, text, alsoToConsole);
}

void LogEvent(std::string_view serviceName, EventLevel level, std::string_view text, bool alsoToConsole,
              std::initializer_list<EventField> fields) {
  const std::string line = Shown(text);
  if (!SendJournalEntry(kJournalSocket, JournalEntry(serviceName, level, text, fields))) {
    const std::string ident(serviceName);
    openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    syslog(static_cast<int>(level), "%s", line.c_str());
    closelog();
  }
  if (alsoToConsole) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

}  // namespace svcframe
